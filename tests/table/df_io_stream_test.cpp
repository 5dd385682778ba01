// The binary table stream: byte-exact vectors, round trips, and every way a
// stream can be short, foreign or corrupt.
#include <sys/socket.h>

#include <thread>

#include "tests/table/df_io_fixture.h"

namespace dfio_test {
namespace {

// Format "x", one row from line 3, INT 5 at fieldindex 0.
const std::string kExample = "00000001 00000002 78" + std::string(38, '0') +
                             " 00000001 00000010 00000009"
                             " 00000003 00000001 00000000 00000005";
// An empty table of format "quorvalin.rule".
const char* kEmptyRule =
    "00000001 00000002 71756f7276616c696e2e72756c65 000000000000 00000000 00000000 00000000";
// quorvalin.region, line 1: east host1 4001 10
const char* kRegion =
    "00000001 00000002 71756f7276616c696e2e726567696f6e 00000000 00000001 00000031 0000046a"
    "00000001 00000004 00000000 00000004 65617374 00000001 00000005 686f737431 00000002 00000fa1"
    "00000003 0000000a";
// quorvalin.filter, line 1: newmsg permit time=8:00-17:00 weekday=1-5 msg='a b' (TZ=UTC)
const char* kFilter =
    "00000001 00000002 71756f7276616c696e2e66696c746572 00000000 00000001 00000043 00000321"
    "00000001 00000005 00000000 00000004 00000001 00000001 00000007 00000001 00007080 0000ef10"
    "00000005 00000001 00000001 00000005 0000002c 00000003 612062";

// Encoding and decoding are each held against the same fixed bytes, so a mistake made alike in
// both directions cannot cancel out as it could in a round trip. The row is built by hand, so its
// line number has to be set by hand too.
TEST_F(DfIoTest, GoldenExampleEncodesAndDecodes) {
  formatindex fx = df_format("x", 1, nullptr, nullptr);
  df_ifield(fx, "v", COLUMN, 0, 0, 0, 0, 0, nullptr, 0, 0, 0);
  df_formatcheck(fx);
  tableindex tx = df_table(fx, "tx", 0);
  df_row* row = df_addrow(tx, -1);
  row->linenum = 3;
  ASSERT_EQ(df_setivalue(tx, 0, row, 0, 5), 0);
  // Passing the vector through from_hex and to_hex gives both sides the same spelling, so the
  // spaces that group its numbers play no part in the comparison.
  EXPECT_EQ(to_hex(encode(tx)), to_hex(from_hex(kExample)));

  df_empty(tx);
  // The table was emptied first because decoding adds rows behind those already there; the row
  // checked below can then only come from the stream.
  ASSERT_EQ(decode(tx, from_hex(kExample)), DF_OK);
  ASSERT_EQ(df_tablesize(tx), 1);
  df_row* back = df_nextrow(tx, nullptr);
  EXPECT_EQ(back->linenum, 3);
  // A row in the body is a line number, a value count and the values. No row number is sent, so
  // this 1 is the row's place in the table that received it.
  EXPECT_EQ(back->rownum, 1);
  int32_t v = 0;
  // The getter answers 1 when it found a value, while the setter above answers 0 for success; the
  // two results must not be tested alike.
  ASSERT_EQ(df_getivalue(tx, back, 0, v), 1);
  EXPECT_EQ(v, 5);
}

// Without rows the stream ends after the header, whose row count, size and checksum are all 0. A
// size of 0 beside a row count of 1 is refused instead, as the "size 0 with rows" entry of kBad
// shows.
TEST_F(DfIoTest, GoldenEmptyTableIsTheHeaderAlone) {
  formatindex fr = df_format("quorvalin.rule", 2, nullptr, nullptr);
  df_sfield(fr, "rule", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_formatcheck(fr);
  tableindex tr = df_table(fr, "rule", 0);
  Bytes b = encode(tr);
  EXPECT_EQ(b.size(), 40u);
  EXPECT_EQ(to_hex(b), to_hex(from_hex(kEmptyRule)));
  EXPECT_EQ(decode(tr, b), DF_OK);
  EXPECT_EQ(df_tablesize(tr), 0);
}

// The values stand in the stream in the order the line gave them, not by field index: the filter's
// time is field 7 and comes before its weekday, field 5. Sorting them while encoding would change
// the bytes.
TEST_F(DfIoTest, GoldenRegionAndFilterFromText) {
  ASSERT_EQ(line(region, "east host1 4001 10"), DF_OK);
  EXPECT_EQ(to_hex(encode(region)), to_hex(from_hex(kRegion)));
  ASSERT_EQ(line(filter, "newmsg permit time=8:00-17:00 weekday=1-5 msg='a b'"), DF_OK);
  Bytes fb = encode(filter);
  // 40 header bytes and a body of 67: 8 for line number and value count, 8 for each of two
  // one-number columns, 16 for each of two range lists (field, range count, first, last) and 11
  // for the text (field, length, three characters).
  EXPECT_EQ(fb.size(), 107u);
  EXPECT_EQ(to_hex(fb), to_hex(from_hex(kFilter)));

  // Decoded back, the rows write the text they came from.
  df_empty(region);
  df_empty(filter);
  ASSERT_EQ(decode(region, from_hex(kRegion)), DF_OK);
  ASSERT_EQ(decode(filter, from_hex(kFilter)), DF_OK);
  EXPECT_EQ(rows(region), std::vector<std::string>{"east host1 4001 10"});
  // The time comes back as 08:00 though the line said 8:00: the stream carries seconds of the day,
  // 28800 here, and the writer pads the hour. The quotes return because the text contains a blank.
  EXPECT_EQ(rows(filter),
            std::vector<std::string>{"newmsg permit time=08:00-17:00 weekday=1-5 msg='a b'"});
  EXPECT_EQ(df_nextrow(filter, nullptr)->linenum, 1);
}

// The name takes bytes 8 to 27, so 20 characters fill its place completely and a decoder has to
// stop by width, not at a NUL. The checksum of -5 shows that the last field keeps its sign.
TEST_F(DfIoTest, HeaderCodecFieldsAndTwentyCharacterName) {
  unsigned char h[MESSAGE_HEADER_SIZE];
  df_streamencheader(h, 1, 2, "abcdefghijklmnopqrst", 7, 300, -5);
  df_streamheader d = df_streamdecheader(h);
  EXPECT_EQ(d.version, 1);
  EXPECT_EQ(d.level, 2);
  EXPECT_EQ(d.format, "abcdefghijklmnopqrst");
  EXPECT_EQ(d.rowcnt, 7);
  EXPECT_EQ(d.size, 300);
  EXPECT_EQ(d.csum, -5);
  EXPECT_EQ(h[27], 't');  // no NUL after a name of the full width

  // A format named with all 20 characters still reads back as itself.
  formatindex f20 = df_format("abcdefghijklmnopqrst", 1, nullptr, nullptr);
  df_sfield(f20, "s", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_formatcheck(f20);
  tableindex t20 = df_table(f20, "t20", 0);
  // The same full-width name now goes through the format comparison of a real decode, where one
  // lost or added character would end in DF_BADFORMAT.
  ASSERT_EQ(line(t20, "hello"), DF_OK);
  Bytes b = encode(t20);
  df_empty(t20);
  EXPECT_EQ(decode(t20, b), DF_OK);
  EXPECT_EQ(rows(t20), std::vector<std::string>{"hello"});
}

TEST_F(DfIoTest, ChecksumIsUnsignedByteSumThatWraps) {
  Bytes ff(5, 0xff);
  // Bytes count as 0 to 255, giving 1275 here; summed as signed chars, five 0xff bytes would give
  // -5.
  EXPECT_EQ(df_streamchecksum(ff.data(), 5), 5 * 255);
  EXPECT_EQ(df_streamchecksum(nullptr, 0), 0);
  // Long runs of 0xff at every alignment and length, and a sum that wraps
  // past 2^32 (17 MB of 0xff), against the byte-by-byte sum.
  Bytes big(17 * 1024 * 1024, 0xff);
  // Scattered other values break up the uniform run, so that a sum which skips one byte and reads
  // another twice can be noticed. The step of 4099 is odd and therefore lands on changing
  // alignments.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<unsigned char>(i);
  for (int32_t start : {0, 1, 3, 7}) {
    for (int32_t len : {0, 1, 7, 8, 9, 1023, 1024, 1025, 65536 + 13}) {
      uint32_t want = 0;
      for (int32_t i = 0; i < len; ++i) want += big[start + i];
      EXPECT_EQ(df_streamchecksum(big.data() + start, len), static_cast<int32_t>(want))
          << start << "+" << len;
    }
  }
  // 17825792 bytes of 0xff add up to 4545576960, which is above 4294967296. The few thousand bytes
  // changed above lower the sum by little more than a million at most, so it still wraps.
  uint32_t want = 0;
  for (unsigned char c : big) want += c;
  EXPECT_EQ(df_streamchecksum(big.data(), static_cast<int32_t>(big.size())),
            static_cast<int32_t>(want));
}

// Encoding with a row given writes that row alone: the table holds two, yet the header counts one.
TEST_F(DfIoTest, OneRowWriteOfElevenCharacterString) {
  ASSERT_EQ(line(pair, "x y z"), DF_OK);
  formatindex f1 = df_format("one", 1, nullptr, nullptr);
  df_sfield(f1, "s", NAMEVALUE, 1, 0, 0, 0, nullptr, "");
  df_formatcheck(f1);
  tableindex t1 = df_table(f1, "one", 0);
  // The refused line must leave no row behind, because the first row of the table is the one
  // encoded below and has to be 'hello world'.
  ASSERT_EQ(line(t1, "s=hello world"), DF_INVALID);  // "world" is no option
  ASSERT_EQ(line(t1, "s='hello world'"), DF_OK);
  ASSERT_EQ(line(t1, "s=second"), DF_OK);
  Bytes b = encode(t1, df_nextrow(t1, nullptr));
  df_streamheader h = df_streamdecheader(b.data());
  EXPECT_EQ(h.rowcnt, 1);
  // Line number and value count take 8 bytes, field index and string length another 8, and the
  // text its 11 characters without a closing NUL.
  EXPECT_EQ(h.size, 8 + 8 + 11);
  EXPECT_EQ(b.size(), 40u + 27u);
}

// The rows cover a field given twice with one value empty, a row with nothing but its two columns,
// and a name that contains a quote. Values and written text are compared separately, since two
// different values could be written alike.
TEST_F(DfIoTest, RoundTripOfEveryFieldType) {
  ASSERT_EQ(text(all,
                 "a 1 str='x y' flag=on time=2000/1/15+8:30-2000/1/16,8:00:30-17:00 nums=1,5-7 "
                 "color=green "
                 "colors=red-blue,green many=1 many='' password=secret\n"
                 "b 2\n"
                 "'it''s' 3 str=\"q\"\n"),
            1);
  Bytes b = encode(all);
  ASSERT_EQ(decode(all2, b), DF_OK);
  // df_diff gives 1 for tables that agree, not 0 as a comparison function such as strcmp would.
  EXPECT_EQ(df_diff(all, all2, 1), 1);
  EXPECT_EQ(rows(all2), rows(all));
  // Re-encoding the decoded table gives the same bytes.
  EXPECT_EQ(to_hex(encode(all2)), to_hex(b));
}

// Reading must stop exactly at the end of each stream. The first one takes 40 + 49 = 89 bytes; a
// reader that took a single byte more would find no valid header for the second.
TEST_F(DfIoTest, SeveralStreamsFollowOneAnotherOnOneDescriptor) {
  ASSERT_EQ(line(region, "east host1 4001 10"), DF_OK);
  ASSERT_EQ(line(pair, "p q r s"), DF_OK);
  int fd = memfd_create("dfio", 0);
  ASSERT_EQ(df_streamwrite(region, fd, nullptr), 1);
  ASSERT_EQ(df_streamwrite(pair, fd, nullptr), 1);
  ASSERT_EQ(df_streamwrite(region, fd, nullptr), 1);
  // The writes left the descriptor's offset at the end, so it has to go back before anything can
  // be read.
  lseek(fd, 0, SEEK_SET);
  df_empty(region);
  EXPECT_EQ(df_streamread(region, fd), DF_OK);
  EXPECT_EQ(df_streamread(pair2, fd), DF_OK);
  int32_t version, level, rowcnt, size, csum;
  std::string format;
  // Only the header of the third stream is taken. Its numbers are those of kRegion, as the same
  // line was encoded, and its body stays unread.
  EXPECT_EQ(df_streamhdrread(region, fd, version, level, format, rowcnt, size, csum), DF_OK);
  EXPECT_EQ(format, "quorvalin.region");
  EXPECT_EQ(rowcnt, 1);
  EXPECT_EQ(size, 49);
  EXPECT_EQ(csum, 1130);
  close(fd);
  EXPECT_EQ(rows(region), std::vector<std::string>{"east host1 4001 10"});
  EXPECT_EQ(rows(pair2), std::vector<std::string>{"p q r s"});
}

TEST_F(DfIoTest, HeaderReadClearsItsOutputsAndLeavesTheBody) {
  ASSERT_EQ(line(region, "east host1 4001 10"), DF_OK);
  Bytes s = encode(region);
  int fd = memfd_with(s);
  // The outputs start with values other than zero and empty, or a failed read that leaves them
  // untouched would look as if it had cleared them.
  int32_t version = 9, level = 9, rowcnt = 9, size = 9, csum = 9;
  std::string format = "old";
  EXPECT_EQ(df_streamhdrread(pair, fd, version, level, format, rowcnt, size, csum), DF_BADFORMAT);
  EXPECT_EQ(format, "");
  EXPECT_EQ(version + level + rowcnt + size + csum, 0);
  // The refused read had already consumed the header, so the same bytes must be offered again from
  // the start.
  lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(df_streamhdrread(region, fd, version, level, format, rowcnt, size, csum), DF_OK);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), MESSAGE_HEADER_SIZE);
  close(fd);
}

// Every way a stream can fail: the result, the message, and a table that
// still holds exactly the row it held before.
struct BadStream {
  // edit damages a fresh copy of a good stream, status is the result decode must give, and message
  // is a part of the text the log must contain. name only labels the case in a failure report.
  const char* name;
  void (*edit)(Bytes&);
  int status;
  const char* message;
};

// The edits use fixed offsets into the region stream. In the header the row count is at 28 and the
// size at 32; in the first row the value count is at 44, the first field index at 48 and its
// string length at 52. A change to the row encoded in the test moves the later ones.
const BadStream kBad[] = {
    {"short header", [](Bytes& s) { s.resize(10); }, DF_INVALID,
     "corrupted message, header size 10 <> expected size 40"},
    {"empty input", [](Bytes& s) { s.clear(); }, DF_INVALID,
     "corrupted message, header size 0 <> expected size 40"},
    {"version", [](Bytes& s) { put32(s, 0, 2); }, DF_REVISION,
     "incompatable message/table, actual revision 2.2 <> expected revision 1.2"},
    {"data revision", [](Bytes& s) { put32(s, 4, 1); }, DF_REVISION,
     "incompatable message/table, actual revision 1.1 <> expected revision 1.2"},
    {"format", [](Bytes& s) { s[8 + 10] = 'X'; }, DF_BADFORMAT,
     "incompatable table format, actual format 'quorvalin.Xegion' <> expected format "
     "'quorvalin.region'"},
    {"size 0 with rows",
     [](Bytes& s) {
       // The body is cut off as well, so the stream is as long as its header says and only the row
       // count and checksum contradict the size of 0.
       s.resize(40);
       put32(s, 32, 0);
     },
     DF_INVALID, "corrupted message, size:0 rowcnt:1 csum:1130 <> 0,0,0"},
    {"negative size", [](Bytes& s) { put32(s, 32, -4); }, DF_INVALID,
     "corrupted message, size:-4 rowcnt:1 csum:1130 <> 0,0,0"},
    {"negative rowcnt", [](Bytes& s) { put32(s, 28, -1); }, DF_INVALID,
     "corrupted message, invalid row count -1"},
    {"short body", [](Bytes& s) { s.resize(60); }, DF_INVALID,
     "corrupted message, actual body size 20 <> expected body size 49"},
    {"checksum", [](Bytes& s) { s[40 + 16 + 2]++; }, DF_CHECKSUM,
     "corrupted message, actual checksum 1131 <> expected checksum 1130"},
    {"field index",
     [](Bytes& s) {
       put32(s, 48, 9);
       // Without a corrected checksum the decoder would stop with DF_CHECKSUM, and the check of
       // the field index would not be reached. The edits below that change the body need this for
       // the same reason.
       fix_checksum(s);
     },
     DF_INVALID, "corrupted message, invalid field format index 9"},
    {"negative field index",
     [](Bytes& s) {
       put32(s, 48, -1);
       fix_checksum(s);
     },
     DF_INVALID, "corrupted message, invalid field format index -1"},
    {"negative value count",
     [](Bytes& s) {
       put32(s, 44, -3);
       fix_checksum(s);
     },
     DF_INVALID, "corrupted message, invalid value count -3"},
    {"negative string length",
     [](Bytes& s) {
       put32(s, 52, -2);
       fix_checksum(s);
     },
     DF_INVALID, "corrupted message, invalid string length -2"},
    {"string past the body",
     [](Bytes& s) {
       put32(s, 52, 1000);
       fix_checksum(s);
     },
     DF_INVALID, "corrupted message, value ends past the body"},
    {"more rows than the body holds",
     [](Bytes& s) {
       // The body still holds one row, which decodes well; the failure comes only when the second
       // is looked for. By then a row has been read, and it must not stay in the table.
       put32(s, 28, 2);
       fix_checksum(s);
     },
     DF_INVALID, "corrupted message, row 2 ends past the body"},
    {"bytes after the last row",
     [](Bytes& s) {
       s.push_back(0);
       // The size grows with the added byte, from 49 to 50. Otherwise that byte would lie outside
       // the body and count as the beginning of a next stream.
       put32(s, 32, 50);
       fix_checksum(s);
     },
     DF_INVALID, "corrupted message, 1 bytes left after the last row"},
    {"value count beyond maxvalue",
     [](Bytes& s) {
       // Five values in a row of at most four: the fifth repeats field 3.
       Bytes extra = from_hex("00000003 00000007");
       s.insert(s.end(), extra.begin(), extra.end());
       put32(s, 44, 5);
       put32(s, 32, 57);
       fix_checksum(s);
     },
     DF_INVALID, "cannot be placed"},
    {"value of another field at a default's place",
     [](Bytes& s) {
       put32(s, 48, 1);  // field 1 where field 0's default stands
       fix_checksum(s);
     },
     DF_INVALID, "corrupted message, value 0 of row 1 (field hostname) cannot be placed"},
};

// The table keeps one row that no stream contains. A row left over from a partly decoded stream
// would stand beside it and show up in the comparison after each case.
TEST_F(DfIoTest, BadStreamsFailCleanlyAndLeaveTheTable) {
  ASSERT_EQ(line(region, "west h 1 2"), DF_OK);
  ASSERT_EQ(line(region, "east host1 4001 10"), DF_OK);
  // Only the second row is encoded, which makes the stream equal to kRegion, the layout the
  // offsets in kBad are written for. The row is then deleted so that it cannot be mistaken for a
  // decoded one.
  const Bytes good = encode(region, nth(region, 2));
  ASSERT_EQ(to_hex(good), to_hex(from_hex(kRegion)));
  df_deleterow(region, 2);
  for (const BadStream& c : kBad) {
    SCOPED_TRACE(c.name);
    Bytes s = good;
    c.edit(s);
    EXPECT_EQ(decode(region, s), c.status);
    EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
    EXPECT_EQ(rows(region), std::vector<std::string>{"west h 1 2"});
  }
}

// The streams are put together by hand because these values could not be entered through the text
// reader. They must end as DF_INVALID with a message about the value.
TEST_F(DfIoTest, HostileValuesAreCorruptionNotInternalErrors) {
  // A stream row of "all" with one bad value each; the table keeps its row.
  ASSERT_EQ(line(all, "keep 1"), DF_OK);
  struct Case {
    const char* name;
    const char* values;  // after the two defaults (name, num)
    // How many values the hex text holds. It is added to the two defaults to form the row's value
    // count, so it has to be kept in step with the text.
    int count;
    const char* message;
  };
  const Case cases[] = {
      {"bool 2", "00000003 00000002", 1, "invalid boolean value 2"},
      {"enum code 9", "00000006 00000009", 1, "color enum value 9 invalid"},
      {"erange code 7", "00000007 00000001 00000001 00000007", 1, "colors enum value 7 invalid"},
      {"negative range count", "00000005 ffffffff", 1, "invalid range count -1"},
      {"range past the body", "00000005 00000100 00000001", 1, "value ends past the body"},
      {"two values of a one-value field", "00000009 00000001 61 00000009 00000001 62", 2,
       "cannot be placed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = from_hex("00000000");  // line
    // The two columns come first: field 0 with the one-character text "z", then field 1 with the
    // number 1. They are valid, so the bad value is the first thing to fail.
    Bytes vals = from_hex(std::string("00000000 00000001 7a 00000001 00000001 ") + c.values);
    Bytes cnt(4);
    str_longtostd(2 + c.count, cnt.data());
    body.insert(body.end(), cnt.begin(), cnt.end());
    body.insert(body.end(), vals.begin(), vals.end());
    Bytes s(40);
    // The checksum is written as 0 for now and set by fix_checksum once the body is attached.
    df_streamencheader(s.data(), 1, 2, "t.all", 1, static_cast<int32_t>(body.size()), 0);
    s.insert(s.end(), body.begin(), body.end());
    fix_checksum(s);
    EXPECT_EQ(decode(all, s), DF_INVALID);
    EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
    EXPECT_EQ(rows(all), std::vector<std::string>{"keep 1"});
  }
}

// A value that is well formed but refused by the field's own check is no corruption: decode still
// answers DF_OK, logs the reason and leaves out that row, while the rows before and after it
// arrive.
TEST_F(DfIoTest, RefusedValueDropsOnlyItsRow) {
  ASSERT_EQ(text(all, "a 1 str=ok\nb 2 str=fine\nc 3 nums=5\n"), 1);
  // Make the middle row's string "bad" by hand: the field check refuses it.
  df_row* mid = nth(all, 2);
  // The setter takes the value without asking the field's check, which is what lets a row be
  // encoded that the text reader would refuse. Position 2 is the first place behind the two
  // columns.
  ASSERT_EQ(df_setsvalue(all, f_str, mid, 2, "bad"), 0);
  Bytes b = encode(all);
  ASSERT_EQ(decode(all2, b), DF_OK);
  EXPECT_EQ(rows(all2), (std::vector<std::string>{"a 1 str=ok", "c 3 nums=5"}));
  EXPECT_NE(logged().find("all2: str may not be bad"), std::string::npos) << logged();
}

TEST_F(DfIoTest, DuplicateUniqueKeyIsCorruptAndLeavesTheTable) {
  for (tableindex t : {all2, allkeyed}) {
    SCOPED_TRACE(df_tablename(t));
    ASSERT_EQ(line(t, "old 1"), DF_OK);
    // The first row of the stream, "x 1", has no rival in the target and could be placed; only
    // "old 2" collides. As the whole stream is refused, the row already taken in must go again.
    ASSERT_EQ(text(all, "x 1\nold 2\n"), 1);
    EXPECT_EQ(decode(t, encode(all)), DF_INVALID);
    EXPECT_NE(logged().find("df_setvalue failed"), std::string::npos);
    EXPECT_EQ(rows(t), std::vector<std::string>{"old 1"});
    // The source is filled anew for the next target. Its names are unique as well, so a second "x"
    // beside the first would already fail in the text reader.
    df_empty(all);
  }
}

TEST_F(DfIoTest, UniqueValueEqualToTheDefaultDecodes) {
  // The row's own default "" must not count as a holder of the value "".
  for (tableindex t : {all2, allkeyed}) {
    SCOPED_TRACE(df_tablename(t));
    df_empty(all);
    ASSERT_EQ(line(all, "'' 1"), DF_OK);
    EXPECT_EQ(decode(t, encode(all)), DF_OK);
    EXPECT_EQ(rows(t), std::vector<std::string>{"'' 1"});
  }
}

// rep allows four values in a row, so "h a b c" fills it to the limit: one head and three tails.
// In opt the last column may be missing, so "k" alone is a whole row.
TEST_F(DfIoTest, RepeatedAndOptionalLastColumnsCrossTheStream) {
  // The last column's values follow the defaults at positions 1, 2, ...;
  // a value the setter could only place by breaking the row is corrupt.
  formatindex fr = df_format("t.rep", 4, nullptr, nullptr);
  df_sfield(fr, "head", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_sfield(fr, "tail", COLUMN, 0, 1, 0, 0, nullptr, "");
  df_formatcheck(fr);
  formatindex fo = df_format("t.opt", 3, nullptr, nullptr);
  df_sfield(fo, "head", COLUMN, 0, 0, 0, 0, nullptr, "");
  df_ifield(fo, "last", COLUMN, 1, 0, 0, 0, 0, nullptr, 0, 0, 0);
  df_formatcheck(fo);
  tableindex rep = df_table(fr, "rep", 0), rep2 = df_table(fr, "rep2", 0);
  tableindex opt = df_table(fo, "opt", 0), opt2 = df_table(fo, "opt2", 0);
  ASSERT_EQ(text(rep, "h a b c\nk z\n"), 1);
  ASSERT_EQ(text(opt, "h 7\nk\n"), 1);
  for (auto [from, to] : {std::pair{rep, rep2}, std::pair{opt, opt2}}) {
    SCOPED_TRACE(df_tablename(from));
    ASSERT_EQ(decode(to, encode(from)), DF_OK);
    EXPECT_EQ(rows(to), rows(from));
  }
  struct Case {
    tableindex t;
    const char* format;
    const char* values;
    int count;
  };
  // The third case has three values, as many as its format allows; it fails because last takes
  // only one value, not because of the count.
  const Case cases[] = {
      {rep, "t.rep", "00000000 00000001 68 00000000 00000001 78", 2},  // a second head
      {rep, "t.rep",
       "00000000 00000001 68 00000001 00000001 61 00000001 00000001 62 "
       "00000001 00000001 63 00000001 00000001 64",
       5},  // beyond maxvalue
      {opt, "t.opt", "00000000 00000001 68 00000001 00000001 00000001 00000002", 3},  // two lasts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    df_empty(c.t);
    ASSERT_EQ(line(c.t, "keep 1"), DF_OK);
    Bytes body = from_hex("00000000");
    Bytes cnt(4);
    str_longtostd(c.count, cnt.data());
    body.insert(body.end(), cnt.begin(), cnt.end());
    Bytes vals = from_hex(c.values);
    body.insert(body.end(), vals.begin(), vals.end());
    Bytes s(40);
    df_streamencheader(s.data(), 1, 2, c.format, 1, static_cast<int32_t>(body.size()), 0);
    s.insert(s.end(), body.begin(), body.end());
    fix_checksum(s);
    // All cases here log the same words, so a plain search would be satisfied by the message of an
    // earlier case. Counting the lines before and after ties the message to this decode.
    const size_t before = log_->lines_after("cannot be placed").size();
    EXPECT_EQ(decode(c.t, s), DF_INVALID);
    EXPECT_EQ(log_->lines_after("cannot be placed").size(), before + 1) << logged();
    EXPECT_EQ(rows(c.t), std::vector<std::string>{"keep 1"});
  }
}

// Only a header is sent and the sending end stays open. The size must therefore be refused before
// the body is read; a reader that waited for the body would block here.
TEST_F(DfIoTest, SocketStreamOverTheLimitIsCorrupt) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  unsigned char h[MESSAGE_HEADER_SIZE];
  df_streamencheader(h, 1, 2, "quorvalin.region", 1, DF_STREAM_SOCKETLIMIT + 1, 0);
  ASSERT_EQ(write(sv[1], h, sizeof h), 40);
  EXPECT_EQ(df_streamread(region, sv[0]), DF_INVALID);
  EXPECT_NE(logged().find("corrupted message, size:16777217 exceeds limit 16777216"),
            std::string::npos);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(DfIoTest, RaisedSocketLimitTakesALargerStreamAndStillRefusesMore) {
  // A client reading its server's answer allows more than the server's
  // limit; a header above the raised limit is still corrupt.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The setter returns the limit it replaces. That value is kept and put back at the end, because
  // the limit outlives the call and the test above depends on the ordinary one.
  const int32_t previous = df_setstreamlimit(DF_STREAM_SOCKETLIMIT * 4);
  EXPECT_EQ(previous, DF_STREAM_SOCKETLIMIT);
  std::string big(DF_STREAM_SOCKETLIMIT + 1000, 'x');
  df_row* row = df_addrow(pair, -1);
  ASSERT_EQ(df_setsvalue(pair, 0, row, 0, "p"), 0);
  ASSERT_EQ(df_setsvalue(pair, 1, row, 1, "q"), 0);
  ASSERT_EQ(df_setsvalue(pair, 2, row, 2, big.c_str()), 0);
  Bytes s = encode(pair);
  // A body of over 16 MB does not fit in the socket's buffer. Written from this thread, it would
  // block before the read below could start.
  std::thread writer([&] {
    size_t at = 0;
    while (at < s.size()) {
      // A write to a socket may take only part of what is offered, so the loop goes on from the
      // bytes that were accepted.
      ssize_t n = write(sv[1], s.data() + at, s.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    unsigned char h[MESSAGE_HEADER_SIZE];
    // One byte above the raised limit, sent directly behind the first stream. It also shows that
    // the first read left off at the right place.
    df_streamencheader(h, 1, 2, "t.pair", 1, DF_STREAM_SOCKETLIMIT * 4 + 1, 0);
    if (write(sv[1], h, sizeof h) != MESSAGE_HEADER_SIZE) return;
  });
  EXPECT_EQ(df_streamread(pair2, sv[0]), DF_OK);
  EXPECT_EQ(df_tablerows(pair2), 1);
  EXPECT_EQ(df_streamread(pair2, sv[0]), DF_INVALID);
  EXPECT_NE(logged().find("corrupted message, size:67108865 exceeds limit 67108864"),
            std::string::npos);
  // The thread uses s and the socket by reference, so it must have finished before either is gone.
  writer.join();
  EXPECT_EQ(df_setstreamlimit(previous), DF_STREAM_SOCKETLIMIT * 4);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(DfIoTest, BodyArrivingInPiecesOverASocket) {
  // A body larger than one read step, sent in small pieces by another
  // thread: the reader collects it whole.
  std::string big(3 * 1024 * 1024 / 2, 'x');
  df_row* row = df_addrow(pair, -1);
  ASSERT_EQ(df_setsvalue(pair, 0, row, 0, "p"), 0);
  ASSERT_EQ(df_setsvalue(pair, 1, row, 1, "q"), 0);
  ASSERT_EQ(df_setsvalue(pair, 2, row, 2, big.c_str()), 0);
  Bytes s = encode(pair);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < s.size(); at += 7000) {
      // The last piece is shorter than 7000 bytes, as the stream's length is no multiple of it.
      size_t n = std::min<size_t>(7000, s.size() - at);
      if (write(sv[1], s.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    // Closing the sending direction gives the reader an end of input; should it ask for more than
    // was sent, it gets a short body and does not wait forever.
    shutdown(sv[1], SHUT_WR);
  });
  EXPECT_EQ(df_streamread(pair2, sv[0]), DF_OK);
  writer.join();
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(df_diff(pair, pair2, 1), 1);
}

}  // namespace
}  // namespace dfio_test
