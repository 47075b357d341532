// The entry point on POSIX systems: the command words are bytes already.
#include "app/main.h"

int main(int argc, char** argv) { return tilegrid::programMain(argc, argv); }
