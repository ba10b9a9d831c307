#include "tonerail/app.hpp"

int main(int argc, char** argv) { return zov::tonerail::runTonerail(argc, argv); }
