// Descriptors 0, 1 and 2 opened on /dev/null where the run was started
// without them.
#include "display/posix/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool open_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
    return true;
}
