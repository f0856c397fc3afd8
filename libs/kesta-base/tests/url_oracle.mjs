// Reads the URL table (a JSON array of {input, base?}) and prints, one JSON line per case, what
// Node's WHATWG URL class makes of it: {"href", "origin"} or {"failure": true}.
import { readFileSync } from "node:fs";

const cases = JSON.parse(readFileSync(process.argv[2], "utf8"));
for (const c of cases) {
    let line;
    try {
        const u = c.base === undefined ? new URL(c.input) : new URL(c.input, c.base);
        line = { href: u.href, origin: u.origin };
    } catch {
        line = { failure: true };
    }
    process.stdout.write(JSON.stringify(line) + "\n");
}
