// Build tool: turns the web build's output folder into a C++ source that holds every file as a
// Brotli stream, with an index sorted by key. Usage: embed_assets <dist folder> <output.cpp>.
// A missing folder gives an empty store.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
    std::string key;
    std::string plain;
    std::string packed;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool compress(const std::string& plain, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0)
        size = plain.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

// Three-digit octal escapes, so that no escape can swallow the character after it.
void write_literal(std::ostream& os, const std::string& bytes) {
    static const char* digits = "01234567";
    std::size_t col = 0;
    os << "    \"";
    for (unsigned char c : bytes) {
        os << '\\' << digits[(c >> 6) & 7] << digits[(c >> 3) & 7] << digits[c & 7];
        if (++col == 32) {
            os << "\"\n    \"";
            col = 0;
        }
    }
    os << "\"";
}

// Keys are written as C++ string literals: escape what could end or bend them.
std::string cpp_literal(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <dist folder> <output.cpp>\n";
        return 2;
    }
    fs::path dist = argv[1];
    std::vector<Asset> assets;
    std::error_code ec;
    if (fs::is_directory(dist, ec)) {
        for (auto it = fs::recursive_directory_iterator(dist, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            Asset a;
            a.key = "/";
            a.key += fs::relative(it->path(), dist).generic_string();
            a.plain = read_file(it->path());
            if (!compress(a.plain, a.packed)) {
                std::cerr << "embed_assets: cannot compress " << a.key << "\n";
                return 1;
            }
            assets.push_back(std::move(a));
        }
        if (ec) {
            std::cerr << "embed_assets: " << dist << ": " << ec.message() << "\n";
            return 1;
        }
    }
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

    std::ostringstream os;
    os << "// Generated from the web build's output by embed_assets; do not edit.\n"
          "#include \"web-host/asset_store.hpp\"\n\n"
          "namespace kesta::app {\n\n";
    if (assets.empty()) {
        os << "std::span<const AssetEntry> embedded_assets() { return {}; }\n";
    } else {
        os << "namespace {\n";
        for (std::size_t i = 0; i < assets.size(); ++i) {
            os << "// " << assets[i].key << "\nconstexpr char asset_" << i << "[] =\n";
            write_literal(os, assets[i].packed);
            os << ";\n";
        }
        os << "constexpr AssetEntry entries[] = {\n";
        for (std::size_t i = 0; i < assets.size(); ++i)
            os << "    {" << cpp_literal(assets[i].key) << ", asset_" << i << ", " << assets[i].packed.size()
               << ", " << assets[i].plain.size() << "},\n";
        os << "};\n} // namespace\n\n"
              "std::span<const AssetEntry> embedded_assets() { return entries; }\n";
    }
    os << "\n} // namespace kesta::app\n";

    // Rewrite only when the text changed, so an unchanged web build recompiles nothing.
    std::string text = os.str();
    fs::path out = argv[2];
    if (fs::exists(out, ec) && read_file(out) == text)
        return 0;
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f << text;
    return f.good() ? 0 : 1;
}
