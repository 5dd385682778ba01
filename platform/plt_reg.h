// Registry stand-in under HKEY_LOCAL_MACHINE (plt_reg*).
//
// A key is a directory under <root>/registry/HKEY_LOCAL_MACHINE/; a key path
// is relative to HKEY_LOCAL_MACHINE and split at "\\".  Components match
// ASCII case-insensitively, as on NT, and a new one keeps the case given.
// Every component is checked before any file is touched: 1-255 bytes, no
// "/", not beginning with "." (so "..", a leading "\\" and the empty path
// are refused with EINVAL and nothing is created).  Directories are 0755,
// so ordinary accounts can read the values.
//
// A key's values are lines "type TAB name TAB data" in its .values file
// (0644), with name and data escaped (\\ \t \n \r \xHH).  DWORD data is
// unsigned decimal; string types (1, 2) are stored without their trailing
// NUL, which a query adds back; any other type is kept as its bytes.
// Value names match case-insensitively too.
//
// Changes hold flock(LOCK_EX) on registry/.lock and replace .values by
// rename; reads hold LOCK_SH, so concurrent writers in several processes
// lose nothing.  Environment references in type 2 values are not expanded.
//
// Results: 0, or -1 with errno: EINVAL (bad path, name, type size or
// handle), ENOENT (no such key or value), ENOTEMPTY (the key has subkeys),
// EACCES (no write access to a key opened for writing).
#pragma once

#include <cstddef>
#include <string>

enum : unsigned {
  PLT_REG_NONE = 0,
  PLT_REG_SZ = 1,
  PLT_REG_EXPAND_SZ = 2,
  PLT_REG_BINARY = 3,
  PLT_REG_DWORD = 4,
  PLT_REG_MULTI_SZ = 7,
};

// An open key: the directory it resolved to (empty when closed).
struct plt_regkey {
  std::string dir;
};

// Opens the key, creating every missing key along the path.
int plt_regcreatekey(const char* path, plt_regkey& key);
// Opens an existing key; write non-zero also requires write access.
int plt_regopenkey(const char* path, int write, plt_regkey& key);
int plt_regclosekey(plt_regkey& key);
// Deletes a key without subkeys, its values with it.
int plt_regdeletekey(const char* path);
int plt_regsetvalue(const plt_regkey& key, const char* name, unsigned type, const void* data,
                    size_t size);
int plt_regdeletevalue(const plt_regkey& key, const char* name);
// data: the stored bytes; a string type gets its NUL back, a DWORD is its
// 4 bytes in the machine's order.
int plt_regqueryvalue(const plt_regkey& key, const char* name, unsigned& type, std::string& data);
