#include "platform/base/util.hpp"

#include <iostream>
#include <string>

int main() {
    zov::ignoreSigpipe();
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
