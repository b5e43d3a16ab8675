/* velbrin_crelay: the least a relay can do, as a yardstick for the program.
 * One thread receives datagrams on a UDP port (every local IPv4 address) with
 * blocking recvmmsg calls and writes each one's text (its bytes up to the
 * first zero byte) and a CR to a device in one write() per datagram, as the
 * program does on channels 0 to 3. A datagram longer than 1024 bytes is
 * dropped whole, as the program drops it.
 *
 *   velbrin_crelay PORT DEVICE [RCVBUF]
 *
 * RCVBUF asks for that receive queue size in bytes (default 4 MiB, what the
 * program is designed to ask for; 0 keeps the system's default). It runs
 * until it is killed. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

enum { Batch = 64, Largest = 1024 };

static char buffers[Batch][Largest + 2]; /* room for one byte too many, and the CR */

static int writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: velbrin_crelay PORT DEVICE [RCVBUF]\n");
        return 2;
    }
    const int rcvbuf = argc == 4 ? atoi(argv[3]) : 4 << 20;

    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (sock < 0 || (rcvbuf > 0 && setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0)
        || bind(sock, (struct sockaddr *)&address, sizeof address) != 0) {
        perror("velbrin_crelay: socket");
        return 1;
    }
    const int device = open(argv[2], O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (device < 0) {
        perror("velbrin_crelay: device");
        return 1;
    }
    struct termios tio;
    if (tcgetattr(device, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(device, TCSANOW, &tio);
    }

    struct mmsghdr messages[Batch];
    struct iovec vectors[Batch];
    for (;;) {
        memset(messages, 0, sizeof messages);
        for (int i = 0; i < Batch; ++i) {
            vectors[i].iov_base = buffers[i];
            vectors[i].iov_len = Largest + 1;
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        /* Blocks for the first datagram, then takes whatever else is queued. */
        const int n = recvmmsg(sock, messages, Batch, MSG_WAITFORONE, NULL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("velbrin_crelay: recvmmsg");
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            size_t size = messages[i].msg_len;
            if (size > Largest || (messages[i].msg_hdr.msg_flags & MSG_TRUNC))
                continue;
            const char *zero = memchr(buffers[i], 0, size);
            if (zero)
                size = (size_t)(zero - buffers[i]);
            buffers[i][size] = '\r';
            if (writeAll(device, buffers[i], size + 1) != 0) {
                perror("velbrin_crelay: write");
                return 1;
            }
        }
    }
}
