/* The floor: the fewest usbfs calls one USBTMC exchange can take. Opens the meter's device
 * node, takes its interface from the kernel driver and repeats one operation N times with
 * URBs made once: the message, the read request and the read submitted together, then the
 * three reaped. No framing layer, no checks beyond what a benchmark needs.
 * It waits in a blocking reap, which no time-out can end. With "deadline" it bounds each
 * exchange as any client that must not hang on a silent device has to: it reaps without
 * blocking and, when nothing is done, reads the clock once and waits in ppoll() for the rest
 * of a 10 s deadline, ending when it passes. That is the least such a client
 * pays for its time-out, and shows what of our own count the wait takes.
 *   floor_client <device node> idn|block <count> [deadline]  */
#define _GNU_SOURCE /* ppoll */
#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

enum { kBulkOut = 0x01, kBulkIn = 0x81, kHeader = 12 };

static void Header(uint8_t* out, uint8_t msgId, uint8_t tag, uint32_t size, uint8_t attributes) {
    memset(out, 0, kHeader);
    out[0] = msgId;
    out[1] = tag;
    out[2] = (uint8_t)~tag;
    for (int i = 0; i < 4; ++i) out[4 + i] = (uint8_t)(size >> (8 * i));
    out[8] = attributes;
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    int block = strcmp(argv[2], "block") == 0;
    int bounded = argc == 5 && strcmp(argv[4], "deadline") == 0;
    long count = atol(argv[3]);
    int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0) return perror("open"), 1;
    struct usbdevfs_ioctl disconnect = {0, USBDEVFS_DISCONNECT, NULL};
    ioctl(fd, USBDEVFS_IOCTL, &disconnect);
    unsigned interface = 0;
    if (ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) return perror("claim"), 1;

    static uint8_t message[kHeader + 264], request[kHeader], reply[512];
    uint8_t payload[264];
    size_t payloadLength = 6;
    if (block) {
        memset(payload, 0x11, sizeof payload);
        payload[0] = 0xAB;
        payloadLength = sizeof payload;
    } else {
        memcpy(payload, "*idn?\n", 6);
    }
    struct usbdevfs_urb out = {0}, ask = {0}, in = {0};
    out.type = ask.type = in.type = USBDEVFS_URB_TYPE_BULK;
    out.endpoint = ask.endpoint = kBulkOut;
    in.endpoint = kBulkIn;
    out.buffer = message;
    out.buffer_length = (int)((kHeader + payloadLength + 3) & ~3u);
    ask.buffer = request;
    ask.buffer_length = kHeader;
    in.buffer = reply;
    in.buffer_length = sizeof reply;

    uint8_t tag = 0;
    for (long i = 0; i < count; ++i) {
        tag = (uint8_t)(tag % 255 + 1);
        Header(message, 1, tag, (uint32_t)payloadLength, 1);
        memcpy(message + kHeader, payload, payloadLength);
        tag = (uint8_t)(tag % 255 + 1);
        Header(request, 2, tag, sizeof reply - kHeader, 0);
        if (ioctl(fd, USBDEVFS_SUBMITURB, &out) || ioctl(fd, USBDEVFS_SUBMITURB, &ask) ||
            ioctl(fd, USBDEVFS_SUBMITURB, &in))
            return perror("submit"), 1;
        struct timespec deadline = {0, 0};
        for (int reaped = 0; reaped < 3;) {
            void* done = NULL;
            if (ioctl(fd, bounded ? USBDEVFS_REAPURBNDELAY : USBDEVFS_REAPURB, &done) == 0) {
                ++reaped;
            } else if (errno != EAGAIN && errno != EINTR) {
                return perror("reap"), 1;
            } else if (bounded && errno == EAGAIN) {
                struct timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                if (deadline.tv_sec == 0)
                    deadline = (struct timespec){now.tv_sec + 10, now.tv_nsec};
                long long left = (deadline.tv_sec - now.tv_sec) * 1000000000LL +
                                 (deadline.tv_nsec - now.tv_nsec);
                /* The process ends, and with it every URB it had in flight. */
                if (left <= 0) return fprintf(stderr, "timed out\n"), 1;
                struct timespec wait = {(time_t)(left / 1000000000LL), (long)(left % 1000000000LL)};
                struct pollfd ready = {fd, POLLOUT, 0};
                ppoll(&ready, 1, &wait, NULL);
            }
        }
        if (in.status != 0 || in.actual_length < kHeader || reply[1] != tag) {
            fprintf(stderr, "bad reply %d %d\n", in.status, in.actual_length);
            return 1;
        }
    }
    ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface);
    close(fd);
    return 0;
}
