// Reads one URL per line from standard input and writes, per line, its serialization or
// "ERR <text>" when it does not parse. The peer check feeds the same lines to node's URL.
#include "base/url.hpp"

#include <iostream>
#include <string>

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto url = fw::Url::parse(line);
        if (url)
            std::cout << url->href() << '\n';
        else
            std::cout << "ERR " << url.error() << '\n';
    }
    return 0;
}
