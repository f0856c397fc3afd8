#!/usr/bin/env python3
"""Builds the culling model pack from its unpacked files.

    cull-pack.py MANIFEST FILES OUT

For every model and runtime entry of MANIFEST whose file is in the folder FILES, writes the file's
gzip form to OUT/<pack>/<file>.gz and fills the entry's "size", "sha256" and "gz" ("size",
"sha256") into a copy of the manifest, written to OUT/models-manifest.json. Entries whose file is
absent stay as they are. The output depends on the files only (no names or times in the gzip
headers), so two runs on the same files give the same bytes.
"""

import gzip
import hashlib
import json
import os
import sys


def write_if_changed(path, data):
    # An unchanged output keeps its time, so the build does not redo what depends on it.
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def pack_entry(entry, files, out):
    source = os.path.join(files, entry["file"])
    if not os.path.isfile(source):
        return
    with open(source, "rb") as f:
        data = f.read()
    # Level 9 with no file name and time 0, as `gzip -9n` makes it.
    packed = gzip.compress(data, compresslevel=9, mtime=0)
    write_if_changed(os.path.join(out, entry["file"] + ".gz"), packed)
    entry["size"] = len(data)
    entry["sha256"] = hashlib.sha256(data).hexdigest()
    entry["gz"] = {"size": len(packed), "sha256": hashlib.sha256(packed).hexdigest()}


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    manifest_path, files, out = argv[1:]
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    pack = manifest["pack"]
    if not pack or "/" in pack or pack in (".", ".."):
        sys.stderr.write(f"cull-pack.py: bad pack name {pack!r}\n")
        return 1
    pack_dir = os.path.join(out, pack)
    os.makedirs(pack_dir, exist_ok=True)
    for entry in manifest["models"] + manifest["runtimes"]:
        name = entry["file"]
        if not name or "/" in name or name in (".", ".."):
            sys.stderr.write(f"cull-pack.py: bad file name {name!r}\n")
            return 1
        pack_entry(entry, files, pack_dir)
    text = json.dumps(manifest, indent=2, ensure_ascii=False) + "\n"
    write_if_changed(os.path.join(out, "models-manifest.json"), text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
