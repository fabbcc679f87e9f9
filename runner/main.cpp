// Halvorn: the native program that owns the process and loads the app library.
#include "runner/halvorn_main.h"

int main(int argc, char** argv)
{
    return runHalvorn(argc, argv);
}
