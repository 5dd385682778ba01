// The value writer's steps: placement in the row, the type and range
// tests, and the store, shared by the writer (df_setvalue.cpp) and the
// stream decoder, which has them inlined into its row loop: they run for
// every value of every row it reads.  The unique rule, the traces and the
// internal errors stay out of line.
#pragma once

#include "table/df_internal.h"

enum class df_fault { none, fixed, optionaltaken, full, badindex, mismatch };

struct df_placement {
  int target = -1;  // the position replaced, -1 to append
  df_fault fault = df_fault::none;
};

[[gnu::always_inline]] inline df_placement df_place(const df_formatdef& fmt, const df_fielddef& fd,
                                                    fieldindex fld, const df_row* row, int index,
                                                    bool absent = false) {
  df_placement p;
  if (index >= 0) {
    if (index >= row->valcnt()) {
      p.fault = df_fault::badindex;
      return p;
    }
    p.target = index;
  } else {
    bool positional = fd.layout != NAMEVALUE;
    if (positional && !fd.repeat && !fd.optional) {
      p.fault = df_fault::fixed;
      return p;
    }
    if (positional && fd.optional && !fd.repeat && row->valcnt() >= fmt.fieldcnt) {
      p.fault = df_fault::optionaltaken;
      return p;
    }
    if (fd.onevalue && !absent) {
      for (int i = 0; i < row->valcnt(); ++i)
        if (row->values[i]->field == fld) {
          p.target = i;
          break;
        }
    }
    if (p.target < 0 && row->valcnt() >= fmt.maxvalue) {
      p.fault = df_fault::full;
      return p;
    }
  }
  if (p.target >= 0 && row->values[p.target]->field != fld) p.fault = df_fault::mismatch;
  return p;
}

// The internal error of a placement fault (none returns).
[[gnu::cold]] void df_raise(const char* fname, df_fault f, const df_formatdef& fmt,
                            const df_fielddef& fd, fieldindex fld, const df_row* row, int index,
                            int target);

// The type and range tests of a new value: DF_OK or DF_OUTOFRANGE; a value
// no caller may pass is an internal error.
[[gnu::always_inline]] inline int df_typetest(const char* fname, const df_fielddef& fd,
                                              const df_value& nv) {
  switch (fd.ftype) {
    case DF_FIELD_INT:
      if (fd.checkrange && (nv.num() < fd.min || nv.num() > fd.max)) return DF_OUTOFRANGE;
      break;
    case DF_FIELD_BOOL:
      if (nv.num() != 0 && nv.num() != 1)
        df_fatal(fname, "invalid 'bvalue' parameter value %d", nv.num());
      break;
    case DF_FIELD_IRANGE:
      if (fd.checkrange && !df_checkirange(nv.ranges(), fd.min, fd.max)) return DF_OUTOFRANGE;
      break;
    case DF_FIELD_ENUM:
      if (nv.num() < fd.min || nv.num() > fd.max)
        df_fatal(fname, "invalid 'evalue' parameter value %d, out of range %d..%d", nv.num(),
                 fd.min, fd.max);
      break;
    case DF_FIELD_ERANGE:
      if (!df_checkirange(nv.ranges(), 0, fd.max))
        df_fatal(fname,
                 "invalid 'ervalue' parameter value(s), out of range %d..%d, or not ascending", 0,
                 fd.max);
      break;
    default:
      break;
  }
  return DF_OK;
}

// The new value: nv itself, or (owned set) the object *owned, which nv is.
struct df_newvalue {
  df_value& nv;
  std::unique_ptr<df_value>* owned = nullptr;
  // What a replacing store left behind: the replaced payload or object.
  const df_value& replaced() const { return owned != nullptr ? **owned : nv; }
};

// Puts the new value in its place (pos, or appended at -1) and returns the
// position.  A replaced value keeps its place and its object: the payloads
// trade places, so nv leaves with the old payload.  An owned new value
// instead trades places with the replaced object, or enters the row
// itself.  The counts behind the unique test follow the change.
[[gnu::always_inline]] inline int df_put(tableindex t, df_tabledef& tab, df_row* row, int pos,
                                         const df_newvalue& n) {
  bool linked = tab.counts && df_islinked(tab, row);
  if (pos >= 0) {
    if (linked) df_countvalue(t, row, pos, -1);
    if (n.owned != nullptr) {
      row->values[pos].swap(*n.owned);
    } else {
      auto& stored = row->values[pos]->v;
      // Payloads of one type trade places directly, without the visit of a
      // general variant swap.
      if (auto* a = std::get_if<std::string>(&stored), *b = std::get_if<std::string>(&n.nv.v);
          a && b)
        a->swap(*b);
      else
        std::swap(stored, n.nv.v);
    }
  } else {
    row->values.push_back(n.owned != nullptr ? std::move(*n.owned)
                                             : std::make_unique<df_value>(std::move(n.nv)));
    pos = row->valcnt() - 1;
  }
  if (linked) df_countvalue(t, row, pos, 1);
  return pos;
}

void df_tracestore(const df_tabledef& tab, const df_fielddef& fd, const df_value& v);

// The store of a value of a unique field: the unique rule first, then the
// tests and the store as for any field, with the key index kept in step.
[[gnu::noinline]] int df_storeunique(tableindex t, df_tabledef& tab, const df_formatdef& fmt,
                                     const df_fielddef& fd, fieldindex fld, df_row* row, int index,
                                     const df_placement& p, const df_newvalue& n, bool absent);

// df_storevalue (df_internal.h) for either form of the new value.
[[gnu::always_inline]] inline int df_store(tableindex t, fieldindex fld, df_row* row, int index,
                                           const df_newvalue& n, bool outside, bool absent) {
  static constexpr char ERR_FNAME[] = "df_setvalue";
  df_value& nv = n.nv;
  df_tabledef& tab = df_tables[t];
  const df_formatdef& fmt = df_formats[tab.format];
  const df_fielddef& fd = fmt.fields[fld];
  df_placement p = df_place(fmt, fd, fld, row, index, absent);
  if (outside && (p.fault != df_fault::none || (index == -1 && p.target >= 0)))
    return DF_UNPLACEABLE;
  if (fd.unique) return df_storeunique(t, tab, fmt, fd, fld, row, index, p, n, absent);

  // Most values: no unique rule, no key.
  if (int rc = df_typetest(ERR_FNAME, fd, nv); rc != DF_OK) return rc;
  if (p.fault != df_fault::none) df_raise(ERR_FNAME, p.fault, fmt, fd, fld, row, index, p.target);
  int pos = df_put(t, tab, row, p.target, n);
  if (df_tracing()) df_tracestore(tab, fd, *row->values[pos]);
  return DF_OK;
}

// df_storevalue for a new value that is an object of its own: appended, the
// object itself enters the row; replacing, the two objects trade places and
// owned leaves holding the replaced one.  Only for rows whose values no one
// holds yet (the stream decoder's new rows): a replaced value does not keep
// its address.  On a refusal owned is untouched.
[[gnu::always_inline]] inline int df_storeowned(tableindex t, fieldindex fld, df_row* row,
                                                int index, std::unique_ptr<df_value>& owned,
                                                bool outside, bool absent) {
  return df_store(t, fld, row, index, df_newvalue{*owned, &owned}, outside, absent);
}
