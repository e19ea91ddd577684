#pragma once
// The one place where what Linux's usbfs reports becomes VISA status values.
//
// A call on the device node (open, ioctl) fails with an errno value:
//   ETIMEDOUT                   VI_ERROR_TMO
//   ENODEV, ENOENT, ESHUTDOWN   VI_ERROR_CONN_LOST    the instrument left the bus
//   EBUSY                       VI_ERROR_RSRC_BUSY    another program holds the interface
//   EACCES, EPERM               VI_ERROR_INV_SETUP    no permission on the device node: VISA
//                                                     has no code of its own for that, and
//                                                     this one is used for nothing else by
//                                                     the USB backend, so Explain() can say
//                                                     what to do
//   ENOMEM                      VI_ERROR_ALLOC
//   EPIPE, EOVERFLOW, EPROTO, EILSEQ, EIO, EINTR        VI_ERROR_IO
//   anything else               VI_ERROR_SYSTEM_ERROR
//
// A finished URB carries 0 or a negative errno value instead:
//   0                           VI_SUCCESS
//   -ENOENT, -ECONNRESET        VI_ERROR_TMO          withdrawn: we only withdraw a transfer
//                                                     whose time ran out, or a read whose
//                                                     request never went out
//   -ENODEV, -ESHUTDOWN         VI_ERROR_CONN_LOST
//   anything else (a stall, a garbled or overlong packet)   VI_ERROR_IO
#include "platform/visa/visa.h"

constexpr ViStatus kUsbNoPermission = VI_ERROR_INV_SETUP;

ViStatus ViStatusFromErrno(int error);
ViStatus ViStatusFromUrb(int urbStatus);
