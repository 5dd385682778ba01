// Device table field checks.
#include "paging/pag_device.h"

#include "paging/pag_internal.h"

int cb_device_deviceid(const char*, const char*, std::string&) { return 1; }
int cb_device_number(const char*, const char*, std::string&) { return 1; }
int cb_device_pin(const char*, const char*, std::string&) { return 1; }
int cb_device_password(const char*, const char*, std::string&) { return 1; }
