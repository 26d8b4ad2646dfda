#pragma once

// What the command classes share: the shapes of the common commands (a
// plain request, a fetched record printed, a fetched record changed and sent
// back) and the groups that hand out the static instances in list order.

#include "CmdGeneral.h"
#include "CmdReport.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

void stream_commands(std::vector<c_cmd_general*>& list);
void decoder_commands(std::vector<c_cmd_general*>& list);
void settings_commands(std::vector<c_cmd_general*>& list);
void config_commands(std::vector<c_cmd_general*>& list);
void system_commands(std::vector<c_cmd_general*>& list);

// Table entries: a record field of `rec`, or one the command's parser takes.
// clang-format off
#define ARG_NUM(n, d, r, rec, f, lim) {n, d, r, int(offsetof(rec, f)), ARG_NUMBER, lim, nullptr, nullptr, false}
#define ARG_TXT(n, d, r, rec, f, chk) {n, d, r, int(offsetof(rec, f)), ARG_TEXT, sizeof(rec::f), nullptr, chk, false}
#define ARG_ENM(n, d, r, rec, f, vals) {n, d, r, int(offsetof(rec, f)), ARG_ENUM, 0, vals, nullptr, false}
#define ARG_FLG(n, d, r, rec, f, vals) {n, d, r, int(offsetof(rec, f)), ARG_FLAGS, 4, vals, nullptr, false}
#define OWN_NUM(n, d, r, lim) {n, d, r, -1, ARG_NUMBER, lim, nullptr, nullptr, false}
#define OWN_TXT(n, d, r, size, chk, secret) {n, d, r, -1, ARG_TEXT, size, nullptr, chk, secret}
#define OWN_ENM(n, d, r, vals) {n, d, r, -1, ARG_ENUM, 0, vals, nullptr, false}
#define ARG_END {nullptr, nullptr, false, -1, 0, 0, nullptr, nullptr, false}
// clang-format on

extern const _arg_desc_t args_id_only[];

// The identifier record from the required "id"; 1 after "Wrong ID".
int parse_id_only(int count, char** arguments, uint8_t* data, uint32_t& length);

// Copies a record out of the answer when the answer has exactly its size.
template <class Record> bool take_record(const uint8_t* data, uint32_t length, Record& record)
{
    if (!data || length != sizeof record)
        return false;
    std::memcpy(&record, data, sizeof record);
    return true;
}

bool record_fits(uint32_t length, uint32_t size);

// A request that sends nothing but its code, or its identifier record.
class c_cmd_plain : public c_cmd_general
{
public:
    using c_cmd_general::c_cmd_general;
    int parse_params(int count, char** arguments, uint8_t* data, uint32_t& length) override
    {
        if (m_args == args_id_only)
            return parse_id_only(count, arguments, data, length);
        return c_cmd_general::parse_params(count, arguments, data, length);
    }
};

// A request whose answer is one record printed by `Report`.
template <class Record, void (*Report)(const Record&)> class c_cmd_get_record : public c_cmd_plain
{
public:
    using c_cmd_plain::c_cmd_plain;
    void print_result(const uint8_t* data, uint32_t length) override
    {
        Record record;
        if (take_record(data, length, record))
            Report(record);
    }
};

// A record filled from the arguments: over the fetched one when the command
// fetches first, else over zeroes.
template <class Record> class c_cmd_fill : public c_cmd_general
{
public:
    using c_cmd_general::c_cmd_general;
    int parse_params(int count, char** arguments, uint8_t* data, uint32_t& length) override
    {
        if (!record_fits(length, sizeof(Record)))
            return 1;
        if (parse_table(count, arguments, m_args, data, sizeof(Record)) != 0)
            return 1;
        Record record;
        std::memcpy(&record, data, sizeof record);
        int const failed = adjust(count, arguments, record);
        std::memcpy(data, &record, sizeof record);
        // Records may hold passwords and keys.
        explicit_bzero(&record, sizeof record);
        length = sizeof(Record);
        return failed;
    }

protected:
    // What the table alone cannot fill.
    virtual int adjust(int, char**, Record&) { return 0; }
};

// Fetches a record, changes the named fields and sends it back; both the
// fetched and the sent record are printed.
template <class Record, void (*Report)(const Record&)>
class c_cmd_set_record : public c_cmd_fill<Record>
{
public:
    c_cmd_set_record(const char* name, int32_t id, const _arg_desc_t* args, int32_t prev_id)
        : c_cmd_fill<Record>(name, id, args, prev_id)
    {
    }
    void print_params(const uint8_t* data, uint32_t length) override
    {
        Record record;
        if (take_record(data, length, record))
            Report(record);
    }
};

using list_printer_t = void (*)(const uint8_t*, uint32_t);

// A request whose answer is a list printed by `Print`.
template <list_printer_t Print> class c_cmd_list : public c_cmd_plain
{
public:
    using c_cmd_plain::c_cmd_plain;
    void print_result(const uint8_t* data, uint32_t length) override { Print(data, length); }
};

// A new record of a list: printed as sent and as created.
template <class Record, list_printer_t Print> class c_cmd_add_record : public c_cmd_fill<Record>
{
public:
    using c_cmd_fill<Record>::c_cmd_fill;
    void print_params(const uint8_t* data, uint32_t length) override { Print(data, length); }
    void print_result(const uint8_t* data, uint32_t length) override { Print(data, length); }
};

// A change of one record of a list, fetched first by its "id".
template <class Record, list_printer_t Print>
class c_cmd_change_record : public c_cmd_add_record<Record, Print>
{
public:
    using c_cmd_add_record<Record, Print>::c_cmd_add_record;
    int parse_prev(int count, char** arguments, uint8_t* data, uint32_t& length) override
    {
        return parse_id_only(count, arguments, data, length);
    }
    void print_result(const uint8_t*, uint32_t) override {}
};

// A report of a list of records: `empty` without any, `counted` (with the
// number) above one, then each record.
template <class Item, class AddItem>
void print_list(const uint8_t* data, uint32_t length, const char* empty, const char* counted,
                AddItem addItem)
{
    uint32_t const count = data ? length / uint32_t(sizeof(Item)) : 0;
    c_report report;
    if (count == 0)
        report.line(empty);
    if (count > 1)
        report.line(format_text(counted, count));
    for (uint32_t i = 0; i < count; ++i) {
        Item item;
        std::memcpy(&item, data + i * sizeof item, sizeof item);
        addItem(report, item);
        explicit_bzero(&item, sizeof item);
    }
    report.print();
}

// A file named outside the upload folder goes there as a copy, which `path`
// then names and `staged` keeps for drop_staged_upload; one inside it is
// named by its real path. 1 after its message.
int stage_upload(char (&path)[4096], std::string& staged);
// Removes the copy when the service did not take it.
void drop_staged_upload(std::string& staged);

inline int32_t clamp_to(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : value > high ? high : value;
}
