// Entry point of the tirvel command.
#include "viewer/viewer.h"

int main(int argc, char** argv)
{
    run_viewer(argc, argv);
}
