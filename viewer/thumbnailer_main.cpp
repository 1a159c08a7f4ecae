// Entry point of tirvel-thumbnailer: the viewer's first page of a file as a
// PNG, for file managers (a freedesktop .thumbnailer entry runs it).
#include "display/thumbnail/thumbnailer.h"
#include "viewer/viewer.h"

int main(int argc, char** argv)
{
    const char* input = thumbnail_prepare(argc, argv);
    char* viewer_argv[] = {argv[0], const_cast<char*>(input), nullptr};
    run_viewer(2, viewer_argv);
}
