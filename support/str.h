// Allocated strings, tokenisers and conversions (str_).
//
// Holds the system's heap-string convention and the small text tools the
// other packages build on: in-place tokenisers over a line buffer, the one
// compiled POSIX extended regular expression of a process, a strict decimal
// parser, the 4-byte big-endian conversion of the table stream encoding, and
// byte, case and hex operations.
//
// An allocated string (str_owned) is a std::string here: a setter replaces
// the previous value, str_free empties it.  Where "unset" and "empty" differ
// visibly, callers use std::optional<std::string>.
//
// A package that needs an expression of its own, apart from the process-wide
// one behind str_recomp and str_reexec, holds a str_regex (support/str_regex.h).
// str_init installs the out-of-memory handler: any failed allocation ends
// the program with "malloc failure" and status 1.
//
// Life cycle: str_init right after err_init, str_cleanup right before
// err_cleanup.  str_toint, str_tointn, str_longtostd, str_stdtolong and str_memmove work
// before str_init.  Broken call contracts are internal errors (status 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using str_owned = std::string;

extern int str_debug;
extern bool str_initialized;

void str_init(int level);
void str_cleanup();
void str_setdebug(int level);

// Allocated strings.
[[gnu::format(printf, 2, 3)]] void str_fmtalloc(str_owned& dst, const char* fmt, ...);
void str_sizealloc(str_owned& dst, int n);  // n bytes of unspecified contents
void str_alloc(str_owned& dst, const char* text);
std::optional<std::string> str_dup(const char* text);  // nullopt for NULL
void str_free(str_owned& dst);

// Bytes and conversions.
void str_zero(void* addr, int count);
void str_copy(const void* src, void* dst, int count);
void* str_memmove(void* dst, const void* src, size_t count);
void str_longtostd(int32_t value, unsigned char out[4]);
int32_t str_stdtolong(const unsigned char in[4]);
int str_toint(const char* text, int* out);  // 1 on success, 0 otherwise
// str_toint of the length bytes at text, as if a NUL followed them (they
// need not end in one; a NUL among them ends the text there).
int str_tointn(const char* text, size_t length, int* out);
void str_chartohex(unsigned char byte, char* hex);  // hex: 3 bytes
std::string str_debugstr(const void* bytes, int count);
char* str_case(char* text, int upper);
char* str_pad(char* dst, const char* src, int size);
char* str_chop(char* text, const char* set);
const char* str_rpbrk(const char* text, const char* set);

// Tokenisers: NULs are written into the buffer where a token ends; the
// position is an index into the buffer; the token points into the buffer.
// The buffer must hold a byte at index length (its terminating NUL).
int str_nexttok(char* buf, size_t length, const char* set, size_t& pos, char*& tok);
int str_nextskiptok(char* buf, size_t length, const char* skip, const char* delim, size_t& pos,
                    char*& tok);
// 0 token, 1 unterminated quote, 2 text after the closing quote, 3 no token
// left.  A doubled quote shrinks the length in use, so it is passed by reference.
int str_quotetok(char* buf, size_t& length, const char* skip, const char* delim, size_t& pos,
                 char*& tok);
int str_lasttok(char* buf, size_t length, const char* set, size_t& pos, char*& tok);
int str_scan(int skip, const char* buf, size_t length, const char* set, size_t& pos,
             const char*& tok);
char* str_field(char* text, const char* set);

// The process-wide regular expression.
int str_recomp(const char* re, int icase, std::optional<std::string>& err);
int str_reexec(const char* text);
