// Device table (pag_): look-up, field checks, sections and class inheritance.
//
// The device table (quorvalin.device) holds four kinds of entry in four
// sections, in this order: classes (named sets of settings), daemons (one
// per server or transmitter process), services (paging services a message
// may name) and persons (the recipients).  An entry with a class value
// inherits every setting admincmd .. lockdir it lacks from the entry that
// class names; the whole-table check writes the inherited values into the
// entry, so a checked table is the expanded table.  Person entries are then
// checked against the rule of their first driver ("device.touch",
// "device.snpp", "device.tapm", "device.tapd").
//
// State: none of its own; it works on pag_table_device and the table given.
//
// Life cycle: the field checks run as the table engine reads each value;
// pag_checkdevice runs after a device table is loaded (the daemons and the
// administration utility), pag_checkdevicerow per row of a table edit.
//
// Diagnostics: bad entries are data errors, reported "file %s line %d: %s"
// and deleted by pag_checkdevice, or returned as a message by
// pag_checkdevicerow.  Broken call contracts and missing positional values
// are internal errors ending the program with status 1.
#pragma once

#include <string>

#include "table/df.h"

// The row of pag_table_device with this deviceid when its display is that
// code, else NULL.
df_row* pag_finddevice(const char* deviceid, int display);

// Checks every row of a device-format table in order, merging class settings
// and keeping the section order; bad rows are reported with the file name
// and their line and deleted.  1 when every row was good, else 0.
int pag_checkdevice(const char* filename, tableindex t);
// The check of one row: 1 good (section advanced), else 0 with a message and
// the section as it was.  section is a pag_display code, starting at class.
int pag_checkdevicerow(tableindex t, df_row* row, int& section, std::string& errmsg);
// The rule check of one entry: 1 good, else 0 with a message (possibly empty).
int pag_checkruledevice(tableindex t, df_row* row, std::string& errmsg);
// Merges the settings of the pag_table_device entry with this deviceid into
// the target row: 1 done, 0 when there is no such entry, -1 when the target
// row ran out of room for values (what fitted is kept).
int pag_mergedevice(tableindex t, df_row* target, const char* deviceid);
// Copies the source's inheritable values the target lacks, in the source's
// order; with a position of 0 or more only the value at that position is
// considered.  1, or 0 when the target row ran out of room.
int pag_mergedevicerow(tableindex t, df_row* target, const df_row* source, int position);

// Field checks of the device format: 1 accepts, 0 refuses with a message.
int cb_device_deviceid(const char* name, const char* text, std::string& errmsg);
// For number and numberprefix.
int cb_device_number(const char* name, const char* text, std::string& errmsg);
int cb_device_pin(const char* name, const char* text, std::string& errmsg);
int cb_device_password(const char* name, const char* text, std::string& errmsg);
