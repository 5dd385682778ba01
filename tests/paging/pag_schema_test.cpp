// The paging schema: field indexes as they go on disk and on the wire,
// enumeration codes, defaults, positional fields, the tables pag_init makes,
// and message rows that survive a stream unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "io/dmn.h"
#include "tests/paging/pag_fixture.h"

namespace pag_test {
namespace {

using SchemaTest = PagTest;

// Holds the paging schema to literal numbers: field indexes, types, enumeration codes, defaults
// and ranges, as pag_init sets them up. The case tables store the addresses of table and field
// handles, and the tests read the handles at run time, once the fixture has started the package.
// Later tests parse text lines against the schema, start and clean up the package again, and send
// a row through a stream. Inserting a field, enumeration member or table in the middle shifts what
// follows it, and these numbers show it.
TEST_F(SchemaTest, IndexesAreTheDefinitionOrder) {
  // Indexes count from 0. lockdir closes the device and message formats, at 42 of 43 fields and 51
  // of 52, while the filter format has five more fields, 44 to 48, after its lockdir.
  EXPECT_EQ(pag_field_device_lockdir, 42);
  EXPECT_EQ(pag_field_filter_lockdir, 43);
  EXPECT_EQ(pag_field_msg_lockdir, 51);
  EXPECT_EQ(df_formatdefof(pag_format_rule).fieldcnt, 4);
  EXPECT_EQ(df_formatdefof(pag_format_device).fieldcnt, 43);
  EXPECT_EQ(df_formatdefof(pag_format_alias).fieldcnt, 3);
  EXPECT_EQ(df_formatdefof(pag_format_region).fieldcnt, 4);
  EXPECT_EQ(df_formatdefof(pag_format_filter).fieldcnt, 49);
  EXPECT_EQ(df_formatdefof(pag_format_msg).fieldcnt, 52);
  // The handles named apart from their field.
  EXPECT_STREQ(df_fieldname(pag_table_rule, pag_field_rule_ruleid), "name");
  EXPECT_STREQ(df_fieldname(pag_table_region, pag_field_region_host), "hostname");
  EXPECT_STREQ(df_fieldname(pag_table_region, pag_field_region_port), "tcpport");
}

// Pointers, not values: a table of plain values could be filled before pag_init has given the
// handles their numbers.
struct FieldCase {
  const tableindex* table;
  const fieldindex* handle;
  int index;
  const char* name;
  int type;
};

// A sample across the formats: the wire index of each field is fixed.
const FieldCase kFields[] = {
    {&pag_table_rule, &pag_field_rule_optional, 3, "optional", DF_FIELD_STR},
    {&pag_table_device, &pag_field_device_class, 2, "class", DF_FIELD_STR},
    {&pag_table_device, &pag_field_device_queuewait, 7, "queuewait", DF_FIELD_INT},
    {&pag_table_device, &pag_field_device_truncate, 18, "truncate", DF_FIELD_BOOL},
    {&pag_table_device, &pag_field_device_driver, 27, "driver", DF_FIELD_ENUM},
    {&pag_table_device, &pag_field_device_password, 34, "password", DF_FIELD_STR},
    {&pag_table_device, &pag_field_device_baudrate, 38, "baudrate", DF_FIELD_ENUM},
    {&pag_table_alias, &pag_field_alias_expand, 2, "expand", DF_FIELD_STR},
    {&pag_table_region, &pag_field_region_priority, 3, "priority", DF_FIELD_INT},
    {&pag_table_filter, &pag_field_filter_weekday, 5, "weekday", DF_FIELD_IRANGE},
    {&pag_table_filter, &pag_field_filter_time, 7, "time", DF_FIELD_TRANGE},
    {&pag_table_filter, &pag_field_filter_duptime, 10, "duptime", DF_FIELD_INT},
    {&pag_table_filter, &pag_field_filter_deviceid, 11, "deviceid", DF_FIELD_STR},
    {&pag_table_filter, &pag_field_filter_msg, 44, "msg", DF_FIELD_STR},
    {&pag_table_filter, &pag_field_filter_region, 48, "region", DF_FIELD_STR},
    {&pag.table_msg_temp, &pag_field_msg_history, 8, "history", DF_FIELD_STR},
    {&pag.table_msg_temp, &pag_field_msg_id, 11, "id", DF_FIELD_INT},
    {&pag.table_msg_temp, &pag_field_msg_status, 13, "status", DF_FIELD_ENUM},
    {&pag.table_msg_temp, &pag_field_msg_display, 20, "display", DF_FIELD_ENUM},
    {&pag.table_msg_temp, &pag_field_msg_receipt, 23, "receipt", DF_FIELD_STR},
    {&pag.table_msg_temp, &pag_field_msg_truncate, 27, "truncate", DF_FIELD_BOOL},
    {&pag.table_msg_temp, &pag_field_msg_driver, 36, "driver", DF_FIELD_ENUM},
    {&pag.table_msg_temp, &pag_field_msg_number, 40, "number", DF_FIELD_STR},
    {&pag.table_msg_temp, &pag_field_msg_password, 43, "password", DF_FIELD_STR},
    {&pag.table_msg_temp, &pag_field_msg_pagertype, 44, "pagertype", DF_FIELD_ENUM},
};

TEST_F(SchemaTest, FieldsHaveTheirIndexNameAndType) {
  for (const auto& c : kFields) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*c.handle, c.index);
    // Name and type are looked up by the literal index, not through the handle, so the format's
    // layout is tested apart from the handle's value.
    EXPECT_STREQ(df_fieldname(*c.table, c.index), c.name);
    EXPECT_EQ(df_gettype(*c.table, c.index), c.type);
  }
}

TEST_F(SchemaTest, FilterAndDeviceFieldsMapOntoMessageFields) {
  // The two lockdir fields stand at 43 and 51, so the shift is 8: filter field 11, deviceid, is
  // compared with message field 19. Only names are compared in this direction.
  for (fieldindex i = pag_field_filter_deviceid; i <= pag_field_filter_lockdir; ++i)
    EXPECT_STREQ(df_fieldname(pag_table_filter, i),
                 df_fieldname(pag.table_msg_temp, i + PAG_FILTER_TO_MSG));
  // Here the shift is subtracted. lockdir at 51 and 42 makes it 9, so message password at 43 pairs
  // with device password at 34, and driver at 36 with driver at 27.
  for (fieldindex j = pag_field_msg_prefix; j <= pag_field_msg_lockdir; ++j) {
    EXPECT_STREQ(df_fieldname(pag.table_msg_temp, j),
                 df_fieldname(pag_table_device, j - PAG_MSG_FROM_DEVICE));
    // A copied field is the device field: same type.
    EXPECT_EQ(df_gettype(pag.table_msg_temp, j),
              df_gettype(pag_table_device, j - PAG_MSG_FROM_DEVICE));
  }
}

// A code has meaning only together with its field: lock is 30 as a filter's match but 29 as a
// message's action.
struct EnumCase {
  const tableindex* table;
  const fieldindex* field;
  const char* member;
  int code;
};

// Codes are not the text read as a number: the baud rate 300 has code 6 and 38400 has code 14.
const EnumCase kEnums[] = {
    {&pag_table_device, &pag_field_device_display, "person", 0},
    {&pag_table_device, &pag_field_device_display, "class", 3},
    {&pag_table_device, &pag_field_device_driver, "touch", 1},
    {&pag_table_device, &pag_field_device_driver, "tapd", 8},
    {&pag_table_device, &pag_field_device_pagertype, "numeric", 1},
    {&pag_table_device, &pag_field_device_baudrate, "300", 6},
    {&pag_table_device, &pag_field_device_baudrate, "38400", 14},
    {&pag_table_device, &pag_field_device_databits, "8", 3},
    {&pag_table_device, &pag_field_device_parity, "none", 2},
    {&pag_table_device, &pag_field_device_flow, "rts", 1},
    {&pag_table_filter, &pag_field_filter_match, "replacefilter", 27},
    {&pag_table_filter, &pag_field_filter_match, "queue", 29},
    {&pag_table_filter, &pag_field_filter_match, "lock", 30},
    {&pag_table_filter, &pag_field_filter_match, "unlock", 31},
    {&pag_table_filter, &pag_field_filter_match, "admin", 32},
    {&pag_table_filter, &pag_field_filter_action, "expire", 4},
    {&pag.table_msg_temp, &pag_field_msg_action, "addrule", 11},
    {&pag.table_msg_temp, &pag_field_msg_action, "lock", 29},
    {&pag.table_msg_temp, &pag_field_msg_action, "unlock", 30},
    {&pag.table_msg_temp, &pag_field_msg_action, "daemonstatus", 32},
    {&pag.table_msg_temp, &pag_field_msg_response, "filterdeny", 10},
    {&pag.table_msg_temp, &pag_field_msg_response, "badmsglen", 13},
    {&pag.table_msg_temp, &pag_field_msg_response, "nolock", 17},
    {&pag.table_msg_temp, &pag_field_msg_status, "ignore", 2},
};

TEST_F(SchemaTest, EnumerationCodes) {
  for (const auto& c : kEnums) {
    SCOPED_TRACE(c.member);
    // The list belongs to the field definition, so it is reached through the table's format rather
    // than the table itself.
    const df_elist* elist = df_fielddefof(df_tableformat(*c.table), *c.field).elist;
    ASSERT_NE(elist, nullptr);
    EXPECT_EQ(df_enumfind(elist, c.member), c.code);
  }
  // Codes no member has stay unassigned.
  const df_elist* actions = df_fielddefof(pag_format_msg, pag_field_msg_action).elist;
  // The gaps lie between codes in use: 28 and 31 enclose lock at 29 and unlock at 30. Closing a
  // gap would renumber the members after it and change the meaning of rows already stored.
  for (int gap : {10, 16, 22, 28, 31}) EXPECT_EQ(df_enumcodefind(actions, gap), nullptr) << gap;
  // queue is a filter match value, with code 29, but not a message action. An unknown name gives
  // -1, which cannot be taken for a code.
  EXPECT_EQ(df_enumfind(actions, "queue"), -1);
}

TEST_F(SchemaTest, DefaultsAndRanges) {
  const df_fielddef& port = df_fielddefof(pag_format_region, pag_field_region_port);
  // Integer fields keep their default in divalue, enumeration fields in devalue.
  EXPECT_EQ(port.divalue, 4001);
  EXPECT_EQ(df_fielddefof(pag_format_region, pag_field_region_priority).divalue, 10);
  EXPECT_EQ(df_fielddefof(pag_format_device, pag_field_device_queuewait).divalue, 1);
  // An enumeration default is a code, not a text: display 3 is class, and baudrate 6 below is 300.
  EXPECT_EQ(df_fielddefof(pag_format_device, pag_field_device_display).devalue, 3);
  EXPECT_EQ(df_fielddefof(pag_format_device, pag_field_device_driver).devalue, 4);
  EXPECT_EQ(df_fielddefof(pag_format_device, pag_field_device_baudrate).devalue, 6);
  EXPECT_EQ(df_fielddefof(pag_format_device, pag_field_device_parity).devalue, 1);
  EXPECT_EQ(df_fielddefof(pag_format_filter, pag_field_filter_match).devalue, 4);
  EXPECT_EQ(df_fielddefof(pag_format_filter, pag_field_filter_action).devalue, 1);
  EXPECT_EQ(df_fielddefof(pag_format_msg, pag_field_msg_id).divalue, 1);
  EXPECT_EQ(df_fielddefof(pag_format_msg, pag_field_msg_display).devalue, 3);
  // The message format copies the device fields, and the secret mark has to come along with the
  // password.
  EXPECT_TRUE(df_fieldsecret(pag_format_device, pag_field_device_password));
  EXPECT_TRUE(df_fieldsecret(pag_format_msg, pag_field_msg_password));

  std::string err;
  EXPECT_EQ(df_icheck(pag_table_device, pag_field_device_debug, 10, err), DF_OUTOFRANGE);
  // The upper limit is inclusive: this number passes and the next one is refused.
  EXPECT_EQ(df_icheck(pag_table_device, pag_field_device_keeptime, 30758400, err), DF_OK);
  EXPECT_EQ(df_icheck(pag_table_device, pag_field_device_keeptime, 30758401, err), DF_OUTOFRANGE);
  // Message ids start at 1, which is also the default, so 0 is refused.
  EXPECT_EQ(df_icheck(pag.table_msg_temp, pag_field_msg_id, 0, err), DF_OUTOFRANGE);
  EXPECT_EQ(df_icheck(pag.table_msg_temp, pag_field_msg_id, 99999, err), DF_OK);
  // Message integers without a range take any number.
  EXPECT_EQ(df_icheck(pag.table_msg_temp, pag_field_msg_retries, -5, err), DF_OK);
}

struct LineCase {
  const tableindex* table;
  const char* line;
  int status;
};

// Bare words fill the leading fields by position, and name=value pairs follow. A default does not
// stand in for a positional field: a region line without its priority is refused although priority
// defaults to 10. driver and escalate may be repeated, while a second priority in a filter is
// refused.
const LineCase kLines[] = {
    {&pag_table_region, "east host1 4001 10", DF_OK},
    {&pag_table_region, "east host1 4001", DF_INVALID},
    {&pag_table_region, "east host1 100000 10", DF_INVALID},
    {&pag_table_device, "bob person", DF_OK},
    {&pag_table_device, "bob", DF_INVALID},
    {&pag_table_device, "bob nobody", DF_INVALID},
    {&pag_table_device, "bob person driver=tapm driver=snpp pagertype=numeric", DF_OK},
    {&pag_table_device, "bob person queuewait=0", DF_INVALID},
    {&pag_table_device, "bob person baudrate=9600 databits=7 parity=none flow=rts", DF_OK},
    {&pag_table_device, "bob person baudrate=110", DF_INVALID},
    {&pag_table_filter, "newmsg deny", DF_OK},
    {&pag_table_filter, "newmsg", DF_INVALID},
    {&pag_table_filter, "queue escalate priority=2 timeout=600 escalate=a escalate=b", DF_OK},
    {&pag_table_filter, "newmsg deny weekday=1-5 time=8:00-17:00 year=1969", DF_INVALID},
    {&pag_table_filter, "newmsg deny weekday=1-7", DF_INVALID},
    {&pag_table_filter, "newmsg deny priority=1 priority=2", DF_INVALID},
    {&pag_table_rule, "r1 quorvalin.msg", DF_OK},
    {&pag_table_rule, "r1", DF_INVALID},
    {&pag_table_alias, "team", DF_OK},
};

TEST_F(SchemaTest, PositionalFieldsAreRequired) {
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.line);
    // Each line is read into an empty table, so rows such as the many for bob do not pile up and
    // influence later cases.
    df_empty(*c.table);
    std::string err;
    EXPECT_EQ(read_line(*c.table, c.line, err), c.status) << err;
  }
}

TEST_F(SchemaTest, InitCreatesTheTablesInOrder) {
  // Five lasting tables come first, then the temp group, then the new group. Messages have no
  // lasting table, so both of the later groups have six and open with the message table.
  const char* names[] = {"pag_table_rule",        "pag_table_device",      "pag_table_alias",
                         "pag_table_region",      "pag_table_filter",      "pag.table_msg_temp",
                         "pag.table_rule_temp",   "pag.table_device_temp", "pag.table_alias_temp",
                         "pag.table_region_temp", "pag.table_filter_temp", "pag.table_msg_new",
                         "pag.table_rule_new",    "pag.table_device_new",  "pag.table_alias_new",
                         "pag.table_region_new",  "pag.table_filter_new"};
  // The position of the first table is taken as found. What counts is that the other tables follow
  // it without a gap.
  tableindex first = df_tableindex(names[0]);
  ASSERT_EQ(first, pag_table_rule);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(df_tableindex(names[i]), first + i) << names[i];
  EXPECT_EQ(df_tableformat(pag.table_device_new), pag_format_device);
  EXPECT_EQ(df_tableformat(pag.table_msg_new), pag_format_msg);
  // Devices and aliases are looked up by name, and these two fields carry a key index for it.
  EXPECT_EQ(df_haskeyindex(pag_table_device, pag_field_device_deviceid), 1);
  EXPECT_EQ(df_haskeyindex(pag_table_alias, pag_field_alias_aliasid), 1);
  EXPECT_FALSE(pag_myuname.empty());
  EXPECT_FALSE(pag_myhost.empty());
}

TEST_F(SchemaTest, CleanupEmptiesTheTablesAndKeepsTheFormats) {
  ASSERT_EQ(read_table(pag_table_region, "east h1 4001 1\r\nwest h2 4002 2\r\n"), 0);
  ASSERT_EQ(df_tablerows(pag_table_region), 2);
  pag_cleanup();
  // The handle stays usable after cleanup: the table is still there, only without rows.
  EXPECT_EQ(df_tablerows(pag_table_region), 0);
  // The package still counts as started, so another pag_cleanup does not end the program.
  EXPECT_TRUE(pag_initialized);
  EXPECT_EQ(df_formatindex("quorvalin.region"), pag_format_region);
}

TEST_F(SchemaTest, InitAndCleanupTraceAboveLevelSix) {
  // A second start on a fresh table engine, traced.
  pag_cleanup();
  // The table engine goes after pag_cleanup, which needs the tables to be there in order to empty
  // them.
  df_cleanup();
  // This counter is a global that is set back by hand, so the second start does not continue from
  // the first.
  utl_macrocnt = 0;
  df_init(0, 2);
  // The capture has to exist before pag_init, whose trace lines are part of what is searched
  // below.
  quorv_test::LogCapture log;
  pag_init(7);
  pag_cleanup();
  // Tracing is switched off again, since the level is a global and would stay on for code that
  // runs later.
  pag_debug = 0;
  const std::string text = log.text();
  for (const char* name : {"pag_init", "pag_initrule", "pag_initdevice", "pag_initalias",
                           "pag_initregion", "pag_initfilter", "pag_initmsg", "pag_cleanup"})
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
  // The position in the log gives the order of the calls: rules are set up before messages.
  EXPECT_LT(text.find("pag_initrule"), text.find("pag_initmsg"));
  // The second start hands out the same indexes as the first.
  EXPECT_EQ(pag_field_msg_lockdir, 51);
}

using SchemaDeathTest = SchemaTest;

TEST_F(SchemaDeathTest, CleanupBeforeInitEndsTheProgram) {
  // The fixture has already started the package, so the flag is cleared by hand to imitate a
  // program that never did.
  pag_initialized = false;
  EXPECT_EXIT(pag_cleanup(), testing::ExitedWithCode(1), "package not initialized");
  // The exit took place in a child process. This process still has the cleared flag and must set
  // it back.
  pag_initialized = true;
}

// A message row written by one program and read by another keeps every
// value, and holds no defaults for fields it never had.
TEST_F(SchemaTest, MessageRowSurvivesAStream) {
  std::string err;
  // driver and history appear twice, so the stream has to keep repeated values as well as single
  // ones.
  ASSERT_EQ(read_line(pag.table_msg_temp,
                      "action=newmsg unixuname=ann unixhost=ws1 id=17 msg='hi there' "
                      "driver=tapm driver=snpp baudrate=2400 truncate=TRUE password=s3cret "
                      "history=1_a_2 history=3_b_4 lockdir=/var/lock",
                      err),
            DF_OK)
      << err;
  ASSERT_EQ(df_tablerows(pag.table_msg_temp), 1);
  // The stream is written and read between dmn_init and dmn_cleanup.
  dmn_init(0);
  std::string path = dir_.file("msg.stream");
  // Opened for both reading and writing, because one descriptor serves both directions. Mode 0600
  // limits the file, which holds a password value, to its owner.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(df_streamwrite(pag.table_msg_temp, fd, nullptr), 1);
  // Writing left the offset at the end of the file. Without going back, the read would find
  // nothing.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  ASSERT_EQ(df_streamread(pag.table_msg_new, fd), DF_OK);
  ::close(fd);
  dmn_cleanup();
  // Both tables have the message format, so equal text means equal fields and values.
  EXPECT_EQ(table_text(pag.table_msg_new), table_text(pag.table_msg_temp));
  df_row* prev = nullptr;
  const df_row* row = df_findrow(pag.table_msg_new, 1, prev);
  // Repeated fields count once per value: nine fields with one value, plus two each for driver and
  // history, make 13.
  EXPECT_EQ(row->valcnt(), 13);
  int32_t tcpport = 0;
  // tcpport was not in the line. A result of 0 means no value was found, so reading the stream did
  // not fill in a default.
  EXPECT_EQ(df_getfirstivalue(pag.table_msg_new, pag_field_msg_tcpport, row, tcpport), 0);
}

}  // namespace
}  // namespace pag_test
