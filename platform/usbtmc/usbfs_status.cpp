/*
 * Turns what Linux's usbfs reports into VISA status values: ViStatusFromErrno reads the errno of a
 * failed call on the device node, and ViStatusFromUrb reads a reaped URB's status, which is 0 or a
 * negated errno.
 */
#include "platform/usbtmc/usbfs_status.h"

#include <cerrno>

ViStatus ViStatusFromErrno(int error) {
    switch (error) {
        case 0:
            return VI_SUCCESS;
        case ETIMEDOUT:
            return VI_ERROR_TMO;
        case ENODEV:
        case ENOENT:
        case ESHUTDOWN:
            return VI_ERROR_CONN_LOST;
        case EBUSY:
            return VI_ERROR_RSRC_BUSY;
        case EACCES:
        case EPERM:
            return kUsbNoPermission;
        case ENOMEM:
            return VI_ERROR_ALLOC;
        case EPIPE:
        case EOVERFLOW:
        case EPROTO:
        case EILSEQ:
        case EIO:
        case EINTR:
            return VI_ERROR_IO;
        default:
            return VI_ERROR_SYSTEM_ERROR;
    }
}

ViStatus ViStatusFromUrb(int urbStatus) {
    // Negated so the errno constants match: a URB discarded after its deadline ends with -ENOENT
    // or -ECONNRESET, read here as a time-out.
    switch (-urbStatus) {
        case 0:
            return VI_SUCCESS;
        case ENOENT:
        case ECONNRESET:
            return VI_ERROR_TMO;
        case ENODEV:
        case ESHUTDOWN:
            return VI_ERROR_CONN_LOST;
        default:
            return VI_ERROR_IO;
    }
}
