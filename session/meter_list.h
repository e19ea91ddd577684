#pragma once
// The meters on the bus, for a front end that lets the person choose one: their resource names
// without touching them, or each one connected in turn and identified.
#include <vector>

#include "platform/cstring.h"

struct ListedMeter {
    CString resource;  // the VISA resource name
    CString model;     // from the identify reply; empty when it gave none
    CString serial;    // the USB serial number, from the resource name
    CString version;   // AA.BB-CC-DD as the meter reports it
    // "normal" or "update"; "silent" when it did not answer its identification, "unavailable"
    // when it could not be opened (in use by another program, gone meanwhile).
    CString mode;
};

// The resource names on the bus now, in bus order. Touches no meter.
std::vector<CString> MetersOnBus();

// Every meter on the bus, each connected, identified and closed again in bus order. Leaves no
// meter chosen (g_chosenSerial empty) and no connection open.
std::vector<ListedMeter> IdentifyMetersOnBus();

// What one identify reply says of its meter. Pure.
ListedMeter ReadListedMeter(const CString& resource, const CString& reply);
