#include "computer/app/router.hpp"
#include "platform/base/util.hpp"

int main() {
    zov::ignoreSigpipe();
    zov::computer::runComputer();
}
