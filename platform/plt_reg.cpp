// Registry stand-in: keys as directories, values in one file per key.
#include "platform/plt_reg.h"

#include <dirent.h>
#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/plt_file.h"
#include "platform/plt_root.h"

namespace {

// In memory a DWORD holds its 4 bytes in machine order; load_values and save_values convert from
// and to the decimal text on file.
struct Value {
  unsigned type;
  std::string name, data;  // raw bytes (strings without their NUL)
};

std::string registry_dir() { return std::string(plt_root()) + "/registry"; }
std::string hklm_dir() { return registry_dir() + "/HKEY_LOCAL_MACHINE"; }
std::string values_path(const std::string& dir) { return dir + "/.values"; }

// Splits and checks a key path; false (nothing touched) when any component
// could leave the key tree or is not a valid name.
bool split_path(const char* path, std::vector<std::string>& parts) {
  parts.clear();
  if (path == nullptr || *path == '\0') return false;
  std::string_view rest(path);
  for (;;) {
    size_t sep = rest.find('\\');
    std::string_view comp = rest.substr(0, sep);
    // An empty component is refused, so a doubled or trailing separator fails: "A\B" gives A and
    // B, while "A\" leaves an empty rest after A and returns false. The ban on a leading dot also
    // keeps key names apart from .values and .lock.
    if (comp.empty() || comp.size() > 255 || comp[0] == '.' ||
        comp.find('/') != std::string_view::npos)
      return false;
    parts.emplace_back(comp);
    if (sep == std::string_view::npos) return true;
    rest.remove_prefix(sep + 1);
  }
}

// A new directory is 0755 whatever the umask (the daemons run with 0).
int make_dir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0755) != 0) return errno == EEXIST ? plt_ensuredir(dir, 0755) : -1;
  return chmod(dir.c_str(), 0755);
}

// Walks the components below HKEY_LOCAL_MACHINE; with create, missing ones
// are made.  The caller holds the registry lock.
int resolve(const std::vector<std::string>& parts, bool create, std::string& dir) {
  std::string cur = hklm_dir();
  if (create && (make_dir(plt_root()) != 0 || make_dir(registry_dir()) != 0 || make_dir(cur) != 0))
    return -1;
  for (const std::string& comp : parts) {
    std::string found;
    // The spelling found on disk goes into the path, not the caller's, so a key opened in another
    // case leads to the same directory.
    if (plt_findentry(cur, comp, found) == 0) {
      cur += "/" + found;
      continue;
    }
    // Only ENOENT means the component is missing; after another error, creating it could make a
    // second key that differs just in case.
    if (errno != ENOENT || !create) return -1;
    cur += "/" + comp;
    if (make_dir(cur) != 0) return -1;
  }
  dir = cur;
  return 0;
}

// With create, the directories come first because the lock file lies inside the registry
// directory. Without create, a missing registry returns 0 with no lock held in fd; callers then
// fail on the missing key directory itself.
int lock_registry(int how, plt_fd& fd, bool create) {
  if (create && make_dir(plt_root()) != 0) return -1;
  if (create && make_dir(registry_dir()) != 0) return -1;
  if (plt_lock(registry_dir() + "/.lock", how, fd) == 0) return 0;
  // Nothing was ever written: there is nothing to read either.
  if (!create && errno == ENOENT) return 0;
  return -1;
}

// Reads the whole .values file into out. One malformed line fails the load with EINVAL, so a set
// or delete cannot rewrite the file from a partial list and lose the rest.
int load_values(const std::string& dir, std::vector<Value>& out) {
  out.clear();
  struct stat st {};
  // A deleted key and a key without values would both give ENOENT from the read below; this test
  // tells them apart, and the second counts as an empty list.
  if (stat(dir.c_str(), &st) != 0) return -1;  // the key was deleted
  std::string text;
  if (plt_readfile(values_path(dir), text) != 0) return errno == ENOENT ? 0 : -1;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    size_t t1 = line.find('\t');
    // When the first tab is missing, t2 becomes npos too, so one test catches both cases. For "4
    // TAB Port TAB 8080", t1 is 1 and t2 is 6, which gives type 4, name Port and data 8080.
    size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) {
      errno = EINVAL;
      return -1;
    }
    Value v;
    // strtoul needs a terminating NUL, which a view into the middle of text does not have, hence
    // the copy.
    std::string typetext(line.substr(0, t1));
    char* endp = nullptr;
    unsigned long type = std::strtoul(typetext.c_str(), &endp, 10);
    std::string data;
    if (typetext.empty() || *endp != '\0' ||
        !plt_unescape(line.substr(t1 + 1, t2 - t1 - 1), v.name) ||
        !plt_unescape(line.substr(t2 + 1), data)) {
      errno = EINVAL;
      return -1;
    }
    v.type = static_cast<unsigned>(type);
    if (v.type == PLT_REG_DWORD) {
      unsigned long n = std::strtoul(data.c_str(), &endp, 10);
      if (data.empty() || *endp != '\0' || n > 0xffffffffUL) {
        errno = EINVAL;
        return -1;
      }
      uint32_t dw = static_cast<uint32_t>(n);
      v.data.assign(reinterpret_cast<const char*>(&dw), sizeof dw);
    } else {
      v.data = data;
    }
    out.push_back(std::move(v));
  }
  return 0;
}

// Writes the complete list back, so the caller must have loaded it under the same exclusive lock,
// or another process's change would be overwritten.
int save_values(const std::string& dir, const std::vector<Value>& values) {
  std::string text;
  for (const Value& v : values) {
    std::string data = v.data;
    if (v.type == PLT_REG_DWORD) {
      uint32_t dw = 0;
      // Relies on DWORD data being exactly 4 bytes: load_values builds it so, and plt_regsetvalue
      // refuses another size.
      std::memcpy(&dw, v.data.data(), sizeof dw);
      data = std::to_string(dw);
    }
    text += std::to_string(v.type) + "\t" + plt_escape(v.name) + "\t" + plt_escape(data) + "\n";
  }
  return plt_writeatomic(values_path(dir), text, 0644);
}

// The iterator points into the caller's vector and is good only until that vector changes.
std::vector<Value>::iterator find_value(std::vector<Value>& values, const char* name) {
  for (auto it = values.begin(); it != values.end(); ++it)
    if (plt_iequal(it->name, name)) return it;
  return values.end();
}

// Takes the registry lock (how), loads the key's values and finds name
// among them; ENOENT when it is not there.  The lock stays held in lock.
int find_locked(const plt_regkey& key, const char* name, int how, plt_fd& lock,
                std::vector<Value>& values, std::vector<Value>::iterator& it) {
  if (key.dir.empty() || name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (lock_registry(how, lock, false) != 0) return -1;
  if (load_values(key.dir, values) != 0) return -1;
  it = find_value(values, name);
  if (it == values.end()) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

// The lock ends with this call, so an open key is just a path and does not keep the key from being
// deleted; later calls notice that through the stat in load_values.
int open_common(const char* path, bool create, int write, plt_regkey& key) {
  std::vector<std::string> parts;
  if (!split_path(path, parts)) {
    errno = EINVAL;
    return -1;
  }
  plt_fd lock;
  if (lock_registry(create ? LOCK_EX : LOCK_SH, lock, create) != 0) return -1;
  std::string dir;
  if (resolve(parts, create, dir) != 0) return -1;
  // Testing here reports a lack of write access at open time instead of at the first change. key
  // is set only after this, so a failed open leaves it as it was.
  if ((create || write) && access(dir.c_str(), W_OK) != 0) return -1;
  key.dir = dir;
  return 0;
}

}  // namespace

int plt_regcreatekey(const char* path, plt_regkey& key) { return open_common(path, true, 1, key); }

int plt_regopenkey(const char* path, int write, plt_regkey& key) {
  return open_common(path, false, write, key);
}

int plt_regclosekey(plt_regkey& key) {
  if (key.dir.empty()) {
    errno = EINVAL;
    return -1;
  }
  key.dir.clear();
  return 0;
}

int plt_regdeletekey(const char* path) {
  std::vector<std::string> parts;
  if (!split_path(path, parts)) {
    errno = EINVAL;
    return -1;
  }
  plt_fd lock;
  if (lock_registry(LOCK_EX, lock, false) != 0) return -1;
  std::string dir;
  if (resolve(parts, false, dir) != 0) return -1;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return -1;
  std::vector<std::string> files;
  while (struct dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Key names cannot begin with a dot, so an entry without one is a subkey, and dot entries are
    // the key's own files. Names are collected before the first unlink, so a subkey found late
    // leaves the values untouched.
    if (name[0] != '.') {
      errno = ENOTEMPTY;  // a subkey
      return -1;
    }
    files.push_back(dir + "/" + name);
  }
  d.reset();
  for (const std::string& f : files)
    if (unlink(f.c_str()) != 0 && errno != ENOENT) return -1;
  return rmdir(dir.c_str());
}

int plt_regsetvalue(const plt_regkey& key, const char* name, unsigned type, const void* data,
                    size_t size) {
  if (key.dir.empty() || name == nullptr || (data == nullptr && size != 0) ||
      (type == PLT_REG_DWORD && size != 4)) {
    errno = EINVAL;
    return -1;
  }
  std::string bytes(static_cast<const char*>(data), size);
  // Strings keep no NUL on file; a query adds it back.
  if ((type == PLT_REG_SZ || type == PLT_REG_EXPAND_SZ) && !bytes.empty() && bytes.back() == '\0')
    bytes.pop_back();
  plt_fd lock;
  // The exclusive lock covers load, change and save as one step; with a gap between them, two
  // writers could each save a list without the other's value.
  if (lock_registry(LOCK_EX, lock, false) != 0) return -1;
  std::vector<Value> values;
  if (load_values(key.dir, values) != 0) return -1;
  auto it = find_value(values, name);
  // Replacing a value keeps its stored name, so setting "PORT" over "Port" changes type and data
  // but not the spelling.
  if (it == values.end())
    values.push_back(Value{type, name, bytes});
  else {
    it->type = type;
    it->data = bytes;
  }
  return save_values(key.dir, values);
}

int plt_regdeletevalue(const plt_regkey& key, const char* name) {
  plt_fd lock;
  std::vector<Value> values;
  std::vector<Value>::iterator it;
  if (find_locked(key, name, LOCK_EX, lock, values, it) != 0) return -1;
  values.erase(it);
  return save_values(key.dir, values);
}

int plt_regqueryvalue(const plt_regkey& key, const char* name, unsigned& type, std::string& data) {
  plt_fd lock;
  std::vector<Value> values;
  std::vector<Value>::iterator it;
  if (find_locked(key, name, LOCK_SH, lock, values, it) != 0) return -1;
  type = it->type;
  data = it->data;
  // An empty string therefore comes back as a single NUL byte, not as empty data.
  if (type == PLT_REG_SZ || type == PLT_REG_EXPAND_SZ) data.push_back('\0');
  return 0;
}
