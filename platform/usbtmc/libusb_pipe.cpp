/*
 * Drives one USBTMC interface through libusb's asynchronous API. Open() finds the interface's
 * USBTMC alternate setting and bulk endpoints, opens the device, detaches any kernel driver,
 * claims the interface and allocates one OUT and one IN transfer that every later call refills.
 * Out(), In() and OutThenIn() hand those transfers to Run(), which submits them and pumps libusb's
 * events until Ended() has counted each one finished, keeping the deadline itself by cancelling.
 * running_ and allEnded_ are shared between Run() and Ended() and are reset by each call.
 */
#include "platform/usbtmc/libusb_pipe.h"

#include <sys/time.h>

#include <chrono>

#include "platform/usbtmc/libusb_status.h"
#include "platform/usbtmc/usbtmc_message.h"

namespace {

// libusb counts 0 as "no time-out"; a caller's 0 means "only what is there now".
unsigned LibusbTimeout(uint32_t timeoutMs) {
    if (timeoutMs == BulkPipe::kNoTimeout) return 0;
    // For example, 0 becomes 1 and 250 stays 250; kNoTimeout becomes libusb's 0.
    return timeoutMs == 0 ? 1 : timeoutMs;
}

struct Endpoints {
    // Stays -1 until a matching setting is found; Open() reads -1 as not found.
    int alternateSetting = -1;
    uint8_t out = 0;
    uint8_t in = 0;
    size_t inPacketSize = 0;
};

// The USBTMC alternate setting of the interface and its bulk endpoints.
Endpoints FindEndpoints(const libusb_config_descriptor* config, uint8_t interfaceNumber) {
    Endpoints found;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            if (setting.bInterfaceNumber != interfaceNumber ||
                setting.bInterfaceClass != usbtmc::kInterfaceClass ||
                setting.bInterfaceSubClass != usbtmc::kInterfaceSubClass ||
                !usbtmc::IsUsbtmcProtocol(setting.bInterfaceProtocol))
                continue;
            Endpoints endpoints;
            endpoints.alternateSetting = setting.bAlternateSetting;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) !=
                    LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                bool in =
                    (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
                if (in && !endpoints.in) {
                    endpoints.in = endpoint.bEndpointAddress;
                    // The low 11 bits hold the packet size and the bits above them the
                    // high-bandwidth multiplier: 0x0200 gives 512.
                    endpoints.inPacketSize = endpoint.wMaxPacketSize & 0x7FF;
                } else if (!in && !endpoints.out) {
                    endpoints.out = endpoint.bEndpointAddress;
                }
            }
            // A setting lacking either bulk endpoint, or with a zero packet size, is passed over
            // and the search goes on.
            if (endpoints.in && endpoints.out && endpoints.inPacketSize) return endpoints;
        }
    }
    return found;
}

}  // namespace

std::shared_ptr<LibusbContext> LibusbContext::Create(int* libusbError) {
    libusb_context* context = nullptr;
    *libusbError = libusb_init(&context);
    if (*libusbError != LIBUSB_SUCCESS) return nullptr;
    return std::shared_ptr<LibusbContext>(new LibusbContext(context));
}

LibusbContext::~LibusbContext() {
    libusb_exit(context_);
}

ViStatus LibusbPipe::Open(std::shared_ptr<LibusbContext> context, libusb_device* device,
                          uint8_t interfaceNumber, std::unique_ptr<LibusbPipe>* pipe) {
    libusb_config_descriptor* config = nullptr;
    int error = libusb_get_active_config_descriptor(device, &config);
    if (error != LIBUSB_SUCCESS) return ViStatusFromLibusb(error);
    Endpoints endpoints = FindEndpoints(config, interfaceNumber);
    libusb_free_config_descriptor(config);
    if (endpoints.alternateSetting < 0) return VI_ERROR_RSRC_NFOUND;

    libusb_device_handle* handle = nullptr;
    error = libusb_open(device, &handle);
    if (error != LIBUSB_SUCCESS) return ViStatusFromLibusb(error);
    // From here on the destructor undoes whatever was done.
    std::unique_ptr<LibusbPipe> opened(new LibusbPipe(std::move(context), handle, interfaceNumber));
    opened->outAddress_ = endpoints.out;
    opened->inAddress_ = endpoints.in;
    opened->inPacketSize_ = endpoints.inPacketSize;
    opened->out_ = libusb_alloc_transfer(0);
    opened->in_ = libusb_alloc_transfer(0);
    // libusb_free_transfer accepts null, so the destructor copes with a failed allocation.
    if (!opened->out_ || !opened->in_) return ViStatusFromLibusb(LIBUSB_ERROR_NO_MEM);

    // 1 means a kernel driver holds the interface, which would make the claim fail.
    if (libusb_kernel_driver_active(handle, interfaceNumber) == 1) {
        error = libusb_detach_kernel_driver(handle, interfaceNumber);
        // LIBUSB_ERROR_NOT_FOUND means no driver was attached after all; driverDetached_ is set
        // only on a real detach, so the destructor reattaches only what was taken.
        if (error != LIBUSB_SUCCESS && error != LIBUSB_ERROR_NOT_FOUND)
            return ViStatusFromLibusb(error);
        opened->driverDetached_ = error == LIBUSB_SUCCESS;
    }
    error = libusb_claim_interface(handle, interfaceNumber);
    if (error != LIBUSB_SUCCESS) return ViStatusFromLibusb(error);
    opened->claimed_ = true;
    if (endpoints.alternateSetting != 0) {
        error =
            libusb_set_interface_alt_setting(handle, interfaceNumber, endpoints.alternateSetting);
        if (error != LIBUSB_SUCCESS) return ViStatusFromLibusb(error);
    }
    *pipe = std::move(opened);
    return VI_SUCCESS;
}

LibusbPipe::~LibusbPipe() {
    // On a device that has left the bus these fail, which is fine: there is nothing to give back.
    if (claimed_) libusb_release_interface(handle_, interface_);
    // Reattaching after the release gives the interface back to the kernel driver that had it
    // before Open().
    if (driverDetached_) libusb_attach_kernel_driver(handle_, interface_);
    libusb_close(handle_);
    libusb_free_transfer(out_);  // none is in flight: every call waits for its transfers
    libusb_free_transfer(in_);
}

// Completion callback for both transfers, run by libusb inside Run()'s event handling. If running_
// is still 2 when OUT ends, IN is pending, so IN is cancelled only while it waits behind a failed
// or short OUT. The last transfer to end sets allEnded_, which lets the completed-flag wait in
// Run() return.
void LIBUSB_CALL LibusbPipe::Ended(libusb_transfer* transfer) {
    auto* pipe = static_cast<LibusbPipe*>(transfer->user_data);
    // A request that did not go out whole will never be answered: stop waiting for it.
    if (transfer == pipe->out_ && pipe->running_ == 2 &&
        (transfer->status != LIBUSB_TRANSFER_COMPLETED ||
         transfer->actual_length != transfer->length))
        libusb_cancel_transfer(pipe->in_);
    if (--pipe->running_ == 0) pipe->allEnded_ = 1;
}

ViStatus LibusbPipe::Run(bool withOut, bool withIn, uint32_t timeoutMs, size_t* sent,
                         size_t* received) {
    // running_ counts only transfers that were submitted, so a failed submit is not waited for.
    running_ = 0;
    allEnded_ = 0;
    int error = LIBUSB_SUCCESS;
    if (withOut) {
        error = libusb_submit_transfer(out_);
        if (error == LIBUSB_SUCCESS) ++running_;
    }
    // IN goes out only after OUT did; if IN's submit fails, the submitted OUT is cancelled and
    // still waited for below until its callback has run.
    if (withIn && error == LIBUSB_SUCCESS) {
        error = libusb_submit_transfer(in_);
        if (error == LIBUSB_SUCCESS)
            ++running_;
        else if (withOut)
            libusb_cancel_transfer(out_);
    }
    // The time-out is kept here rather than by libusb: a transfer of its own with a time-out
    // costs libusb a timer reset on every submit and every completion.
    using Steady = std::chrono::steady_clock;
    const bool bounded = timeoutMs != kNoTimeout;
    // As with libusb's own time-outs, 0 means "what is there now": one millisecond.
    const Steady::time_point deadline =
        Steady::now() + std::chrono::milliseconds(timeoutMs == 0 ? 1 : timeoutMs);
    bool timedOut = false;
    while (running_ > 0) {
        int result;
        if (bounded && !timedOut) {
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Steady::now());
            // On expiry both transfers are cancelled rather than abandoned, and timedOut switches
            // the loop to unbounded waits until each callback has run, so nothing is left in
            // flight on return.
            if (left.count() <= 0) {
                timedOut = true;
                if (withOut) libusb_cancel_transfer(out_);
                if (withIn) libusb_cancel_transfer(in_);
                continue;
            }
            // For example, 2500 ms left gives a wait of 2 s and 500000 µs.
            timeval wait{static_cast<time_t>(left.count() / 1000000),
                         static_cast<suseconds_t>(left.count() % 1000000)};
            // The _completed call returns as soon as allEnded_ turns 1, instead of waiting out the
            // whole interval.
            result = libusb_handle_events_timeout_completed(context_->Get(), &wait, &allEnded_);
        } else {
            result = libusb_handle_events_completed(context_->Get(), &allEnded_);
        }
        // LIBUSB_ERROR_INTERRUPTED only means a signal cut the wait short; the loop goes round
        // again.
        if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_INTERRUPTED && !timedOut) {
            // The event loop itself broke: take the transfers back before reporting it.
            timedOut = true;
            if (withOut) libusb_cancel_transfer(out_);
            if (withIn) libusb_cancel_transfer(in_);
            // A submit error found earlier is kept in preference to the event-loop error.
            if (error == LIBUSB_SUCCESS) error = result;
        }
    }
    // On any submit or event-loop error both counts are reported as 0, whatever moved.
    if (sent)
        *sent = withOut && error == LIBUSB_SUCCESS ? static_cast<size_t>(out_->actual_length) : 0;
    if (received)
        *received = withIn && error == LIBUSB_SUCCESS ? static_cast<size_t>(in_->actual_length) : 0;
    if (error != LIBUSB_SUCCESS) return ViStatusFromLibusb(error);
    // A transfer cancelled by the deadline reads as a time-out. One cancelled by Ended() after a
    // bad OUT keeps its cancelled status, but the OUT check below answers before IN is looked at.
    auto statusOf = [timedOut](libusb_transfer* transfer) {
        if (timedOut && transfer->status == LIBUSB_TRANSFER_CANCELLED)
            return ViStatusFromTransfer(LIBUSB_TRANSFER_TIMED_OUT);
        return ViStatusFromTransfer(transfer->status);
    };
    if (withOut) {
        ViStatus status = statusOf(out_);
        if (status != VI_SUCCESS || !withIn) return status;
        // Before a read, a short OUT is VI_ERROR_IO because the request it carried is incomplete.
        // An OUT alone reports its transfer status and leaves the shortfall to *sent.
        if (out_->actual_length != out_->length) return VI_ERROR_IO;
    }
    return statusOf(in_);
}

ViStatus LibusbPipe::Out(const uint8_t* bytes, size_t count, size_t* sent, uint32_t timeoutMs) {
    // libusb takes a non-const buffer for both directions; it only reads it for OUT.
    libusb_fill_bulk_transfer(out_, handle_, outAddress_, const_cast<uint8_t*>(bytes),
                              static_cast<int>(count), &LibusbPipe::Ended, this, 0);
    return Run(true, false, timeoutMs, sent, nullptr);
}

ViStatus LibusbPipe::In(uint8_t* buffer, size_t capacity, size_t* received, uint32_t timeoutMs) {
    libusb_fill_bulk_transfer(in_, handle_, inAddress_, buffer, static_cast<int>(capacity),
                              &LibusbPipe::Ended, this, 0);
    return Run(false, true, timeoutMs, nullptr, received);
}

ViStatus LibusbPipe::OutThenIn(const uint8_t* bytes, size_t count, size_t* sent, uint8_t* buffer,
                               size_t capacity, size_t* received, uint32_t timeoutMs) {
    // Both transfers get a libusb time-out of 0, meaning none, because Run() keeps one deadline
    // for the pair.
    libusb_fill_bulk_transfer(out_, handle_, outAddress_, const_cast<uint8_t*>(bytes),
                              static_cast<int>(count), &LibusbPipe::Ended, this, 0);
    libusb_fill_bulk_transfer(in_, handle_, inAddress_, buffer, static_cast<int>(capacity),
                              &LibusbPipe::Ended, this, 0);
    return Run(true, true, timeoutMs, sent, received);
}

ViStatus LibusbPipe::ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                               uint8_t* data, uint16_t length, size_t* received,
                               uint32_t timeoutMs) {
    *received = 0;
    // Control requests use libusb's synchronous call with libusb's own time-out; a non-negative
    // result is the byte count received.
    int result = libusb_control_transfer(handle_, requestType, request, value, index, data, length,
                                         LibusbTimeout(timeoutMs));
    if (result < 0) return ViStatusFromLibusb(result);
    *received = static_cast<size_t>(result);
    return VI_SUCCESS;
}

ViStatus LibusbPipe::ClearHalt(Endpoint endpoint) {
    return ViStatusFromLibusb(
        libusb_clear_halt(handle_, endpoint == Endpoint::kBulkIn ? inAddress_ : outAddress_));
}
