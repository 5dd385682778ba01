// NT service, event-log source and registry helpers (utl_nt*).
//
// Nine operations of the utility package that install and remove services,
// register and remove an event-log source, and create, remove, set, delete
// and read registry keys and values under HKEY_LOCAL_MACHINE.  The
// administration utility's NT commands call them one to one; the client
// start-up reads the installation directory with utl_ntregvalueget.
//
// Registry paths are relative to HKEY_LOCAL_MACHINE and use backslashes.
// The event-log source key is
// SYSTEM\CurrentControlSet\Services\EventLog\Application\<appname>, with
// EventMessageFile (expandable string) and TypesSupported (DWORD 7).
//
// State: none; every operation opens and closes its own handles (closed on
// every path).  Traces above utility level 8.
//
// Diagnostics: a failing platform call is an error (with the system error
// text) under the operation's name and makes the result 0 (or no value);
// nothing ends the program except broken call contracts (NULL arguments,
// a bad value type, use before utl_init), which are internal errors with
// status 1.
#pragma once

#include <optional>
#include <string>

// Value types of utl_ntregvalueinstall.
inline constexpr int UTL_NTREG_EXPANDSZ = 0;
inline constexpr int UTL_NTREG_DWORD = 1;

// 1 done, 0 failed (reported).
int utl_ntsrvinstall(const char* sname, const char* dname, const char* path);
int utl_ntsrvremove(const char* sname);  // only a stopped service
int utl_ntmsginstall(const char* appname, const char* dllpath);
int utl_ntmsgremove(const char* appname);
int utl_ntregkeyinstall(const char* regpath);
int utl_ntregkeyremove(const char* regpath);
int utl_ntregvalueinstall(const char* regpath, const char* name, const char* value, int type);
int utl_ntregvalueremove(const char* regpath, const char* name);
// The value as text (strings as stored, DWORDs in decimal); no value when
// it cannot be read or has a type that has no text form.
std::optional<std::string> utl_ntregvalueget(const char* regpath, const char* name);
