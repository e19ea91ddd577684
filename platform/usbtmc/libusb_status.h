#pragma once
// The one place where libusb's error codes become VISA status values.
//
//   LIBUSB_SUCCESS              VI_SUCCESS
//   LIBUSB_ERROR_TIMEOUT        VI_ERROR_TMO
//   LIBUSB_ERROR_NO_DEVICE      VI_ERROR_CONN_LOST    the instrument left the bus
//   LIBUSB_ERROR_NOT_FOUND      VI_ERROR_RSRC_NFOUND
//   LIBUSB_ERROR_BUSY           VI_ERROR_RSRC_BUSY    another program holds the interface
//   LIBUSB_ERROR_ACCESS         VI_ERROR_INV_SETUP    no permission on the device node: VISA has
//                                                     no code of its own for that, and this one
//                                                     is used for nothing else by the USB
//                                                     backend, so Explain() can say what to do
//   LIBUSB_ERROR_NO_MEM         VI_ERROR_ALLOC
//   LIBUSB_ERROR_PIPE, _OVERFLOW, _IO, _INTERRUPTED     VI_ERROR_IO
//   anything else               VI_ERROR_SYSTEM_ERROR
//
// An asynchronous transfer ends with a libusb_transfer_status instead; it is read as the
// error code the synchronous call would have given (TIMED_OUT as TIMEOUT, STALL as PIPE,
// NO_DEVICE as NO_DEVICE, OVERFLOW as OVERFLOW, ERROR and CANCELLED as IO).
#include "platform/visa/visa.h"

constexpr ViStatus kUsbNoPermission = VI_ERROR_INV_SETUP;

ViStatus ViStatusFromLibusb(int libusbError);
ViStatus ViStatusFromTransfer(int transferStatus);
