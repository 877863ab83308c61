// Writes every stored asset stream to OUT_DIR/<name>.br, so that other programs can check them.
#include "config/embedded.hpp"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ct_dump_assets OUT_DIR\n";
        return 2;
    }
    for (const auto& entry : config::embedded_assets().entries) {
        // The key is appended to OUT_DIR with no separator added, so "out/" and key "a.js" give
        // "out/a.js.br".
        const std::string path = std::string(argv[1]) + std::string(entry.key) + ".br";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(entry.data.data()),
                  static_cast<std::streamsize>(entry.data.size()));
        // A failed open leaves the stream failed, so this one check catches both a failed open and
        // a failed write.
        if (!out.flush()) {
            std::cerr << "cannot write " << path << '\n';
            return 1;
        }
        // Each key is printed only after its file is flushed.
        std::cout << entry.key << '\n';
    }
    return 0;
}
