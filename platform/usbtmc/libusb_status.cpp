/*
 * Turns libusb's synchronous error codes and asynchronous transfer statuses into VISA status
 * values. ViStatusFromTransfer maps nothing itself: it picks the libusb error code for each
 * transfer status and passes it through ViStatusFromLibusb, so the two can't disagree.
 */
#include "platform/usbtmc/libusb_status.h"

#include <libusb.h>

ViStatus ViStatusFromLibusb(int libusbError) {
    switch (libusbError) {
        case LIBUSB_SUCCESS:
            return VI_SUCCESS;
        case LIBUSB_ERROR_TIMEOUT:
            return VI_ERROR_TMO;
        case LIBUSB_ERROR_NO_DEVICE:
            return VI_ERROR_CONN_LOST;
        case LIBUSB_ERROR_NOT_FOUND:
            return VI_ERROR_RSRC_NFOUND;
        case LIBUSB_ERROR_BUSY:
            return VI_ERROR_RSRC_BUSY;
        // No permission on the device node; Explain() turns kUsbNoPermission into instructions for
        // installing the udev rule.
        case LIBUSB_ERROR_ACCESS:
            return kUsbNoPermission;
        case LIBUSB_ERROR_NO_MEM:
            return VI_ERROR_ALLOC;
        case LIBUSB_ERROR_PIPE:
        case LIBUSB_ERROR_OVERFLOW:
        case LIBUSB_ERROR_IO:
        case LIBUSB_ERROR_INTERRUPTED:
            return VI_ERROR_IO;
        // Any code not listed above counts as a system error.
        default:
            return VI_ERROR_SYSTEM_ERROR;
    }
}

ViStatus ViStatusFromTransfer(int transferStatus) {
    switch (transferStatus) {
        case LIBUSB_TRANSFER_COMPLETED:
            return ViStatusFromLibusb(LIBUSB_SUCCESS);
        case LIBUSB_TRANSFER_TIMED_OUT:
            return ViStatusFromLibusb(LIBUSB_ERROR_TIMEOUT);
        case LIBUSB_TRANSFER_STALL:
            return ViStatusFromLibusb(LIBUSB_ERROR_PIPE);
        case LIBUSB_TRANSFER_NO_DEVICE:
            return ViStatusFromLibusb(LIBUSB_ERROR_NO_DEVICE);
        case LIBUSB_TRANSFER_OVERFLOW:
            return ViStatusFromLibusb(LIBUSB_ERROR_OVERFLOW);
        // LIBUSB_TRANSFER_ERROR and LIBUSB_TRANSFER_CANCELLED land here, so a cancelled transfer
        // reads as an I/O error, not a time-out.
        default:
            return ViStatusFromLibusb(LIBUSB_ERROR_IO);
    }
}
