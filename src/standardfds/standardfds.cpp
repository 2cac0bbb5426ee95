/*
 * Walks descriptors 0 to 2 upwards and fills each closed one with /dev/null, so that later opens
 * cannot land there.
 */
#include "standardfds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int openStandardDescriptors(const char* program)
{
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means closed; after another error the descriptor is left as it is.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The descriptors below fd are open: the kernel hands out fd itself.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            fprintf(stderr, "%s: open /dev/null for descriptor %d: %s\n", program, fd,
                    strerror(errno));
            return -1;
        }
        if (opened != fd) {
            const bool moved = dup2(opened, fd) == fd;
            // Taken before close, which may overwrite the errno that the message reports.
            const int err = errno;
            close(opened);
            if (!moved) {
                fprintf(stderr, "%s: dup2 /dev/null to descriptor %d: %s\n", program, fd,
                        strerror(err));
                return -1;
            }
        }
    }
    return 0;
}
