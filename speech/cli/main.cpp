#include "platform/base/util.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    zov::ignoreSigpipe();
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "usage: zov-speech dictate | fetch <models> | diarize <models> <media> [<mic>]\n");
    return 1;
}
