// The program's entry.

#include "app/Program.h"

int main(int argc, char** argv)
{
    return runFenra(argc, argv);
}
