/*
 * Drives a SyncRootSession through a recording fake of the platform's entry points, so no Windows
 * is needed. The fake copies whatever each call receives and returns a result chosen by the test.
 * Fixture ties it to a session with one file in memory and plays the platform's part in a fetch by
 * calling the handler from the table recorded at connect. A fetch test therefore has to connect
 * first, then fetch, and then inspect the recorded operations and failure lines.
 */
#include "winfod/sync_root_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "base/errors.h"
#include "winfod/cf_guid.h"
#include "winfod/utf16.h"

namespace lumvale::winfod {
namespace {

constexpr std::int64_t MiB = 1048576;

// The five entry points as a recorder: what the platform would have been
// asked, with the answer each call gives set per test.
struct FakeCldApi {
    // The structures are copied by value because fetch_data builds them as locals that are gone
    // after the call. The Buffer pointer in the copy may be compared with null later but not read;
    // the bytes are in data.
    struct Execute {
        cf::CF_OPERATION_INFO op;
        cf::CF_OPERATION_PARAMETERS_TransferData params;
        std::string data;  // the bytes the buffer held during the call
    };
    cf::HRESULT register_result = 0;
    cf::HRESULT connect_result = 0;
    cf::HRESULT create_result = 0;
    std::map<int, cf::HRESULT> execute_results;  // by call number

    int register_calls = 0;
    std::string registered_root;
    std::string provider_name, provider_version;
    cf::GUID provider_id{};
    cf::CF_SYNC_POLICIES policies{};
    cf::DWORD register_flags = 0;

    std::vector<cf::CF_CALLBACK_REGISTRATION> table;
    const void* context = nullptr;
    cf::DWORD connect_flags = 0;
    std::vector<cf::LARGE_INTEGER> disconnected;

    int create_calls = 0;
    std::string create_base;
    std::vector<std::string> created_names, created_identities;
    // Starts at a value that the call has to overwrite, so the check for the NONE flag cannot pass
    // unless create_placeholders ran.
    cf::DWORD create_flags = 99;

    std::vector<Execute> executes;

    // The functions capture this, so the fake must stay in place and outlive each session that
    // uses them.
    CldApiEntryPoints entry_points() {
        CldApiEntryPoints api;
        api.register_sync_root = [this](cf::LPCWSTR path, const cf::CF_SYNC_REGISTRATION* r,
                                        const cf::CF_SYNC_POLICIES* p, cf::DWORD flags) {
            ++register_calls;
            // Turned into strings at once, as the pointers need to be valid only during the call.
            registered_root = from_utf16(path);
            provider_name = from_utf16(r->ProviderName);
            provider_version = from_utf16(r->ProviderVersion);
            provider_id = r->ProviderId;
            policies = *p;
            register_flags = flags;
            return register_result;
        };
        api.connect_sync_root = [this](cf::LPCWSTR, const cf::CF_CALLBACK_REGISTRATION* t, const void* ctx,
                                       cf::DWORD flags, cf::LARGE_INTEGER* key) {
            table.clear();
            // Reads the table as the platform does, up to and including the entry of type NONE.
            // The array has no length, so without that entry the loop would run past its end.
            for (const auto* e = t;; ++e) {
                table.push_back(*e);
                if (e->Type == cf::CF_CALLBACK_TYPE_NONE) break;
            }
            context = ctx;
            connect_flags = flags;
            *key = 0x5EED;
            // The key is written even when the result is a failure, so it is up to the session to
            // check the result first.
            return connect_result;
        };
        api.disconnect_sync_root = [this](cf::LARGE_INTEGER key) {
            disconnected.push_back(key);
            return 0;
        };
        api.create_placeholders = [this](cf::LPCWSTR base, cf::CF_PLACEHOLDER_CREATE_INFO* records, cf::DWORD count,
                                         cf::DWORD flags, cf::DWORD* processed) {
            ++create_calls;
            create_base = from_utf16(base);
            for (cf::DWORD i = 0; i < count; ++i) {
                created_names.push_back(from_utf16(records[i].RelativeFileName));
                // The identity is given as pointer and length, so it is copied by length and not
                // as terminated text.
                created_identities.emplace_back(static_cast<const char*>(records[i].FileIdentity),
                                                records[i].FileIdentityLength);
            }
            create_flags = flags;
            *processed = count;
            // The count is reported as processed even with a failing result; populate() then
            // throws instead of returning it.
            return create_result;
        };
        api.execute = [this](const cf::CF_OPERATION_INFO* op, cf::CF_OPERATION_PARAMETERS_TransferData* p) {
            Execute e{*op, *p, {}};
            // The failure answer has a null buffer but a length above 0, and copying from it would
            // be undefined.
            if (p->TransferData.Buffer)
                e.data.assign(static_cast<const char*>(p->TransferData.Buffer),
                              static_cast<std::size_t>(p->TransferData.Length));
            // Taken before the push, so the first call is number 0 in execute_results. Calls
            // without an entry there succeed.
            int n = static_cast<int>(executes.size());
            executes.push_back(std::move(e));
            auto it = execute_results.find(n);
            return it == execute_results.end() ? 0 : it->second;
        };
        return api;
    }
};

std::string file_bytes(std::int64_t n) {
    std::string s(static_cast<std::size_t>(n), '\0');
    // i * 7 alone repeats every 256 bytes, which would make the two full 1 MiB chunks of the test
    // file identical. The term i / 4093 shifts the pattern by one every 4093 bytes, so the chunks
    // differ and a mix-up is noticed.
    for (std::int64_t i = 0; i < n; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    return s;
}

// A session on the fake with one file of 2.5 MiB, "Über/Résumé.bin".
struct Fixture {
    // The order of the members matters: the session's initializer calls fake.entry_points(), and
    // its functions use content, path and the other fields through this. Declared earlier, they
    // are built before the session and destroyed after it.
    FakeCldApi fake;
    std::string content = file_bytes(5 * MiB / 2);
    std::string path = "Über/Résumé.bin";
    int fail_read = -1;  // this read (0-based) fails like an unreachable server
    std::atomic<int> reads{0};
    std::vector<std::string> failures;
    std::vector<PlaceholderEntry> top = {{"Über", true, 0, 0, "Über"}, {"a.txt", false, 3, 0, "a.txt"}};
    // The listing knows children for the top folder only and returns an empty list for other
    // folders, "Über" included.
    SyncRootSession session{
        "C:\\Users\\ann\\Lumenvale",
        [this](const std::string& dir) { return dir.empty() ? top : std::vector<PlaceholderEntry>{}; },
        [this](const std::string& p, std::int64_t start, std::int64_t length) {
            // Counted before the injected failure, so a failed read shows in reads too. With
            // fail_read = 1 the second read throws and reads ends at 2.
            int n = reads++;
            if (n == fail_read) throw RequestError("server unreachable");
            if (p != path) throw IoError("no such file: " + p);
            return content.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
        },
        fake.entry_points(),
        {},
        [this](const std::string& line) { failures.push_back(line); }};

    // What the platform does when a program opens the placeholder: calls the
    // registered handler with the file's identity and the wanted range.
    void platform_fetch(const std::string& identity, std::int64_t offset, std::int64_t length) {
        cf::CF_CALLBACK_INFO info{};
        info.StructSize = sizeof info;
        // Needs a connected session: an optional without a value must not be dereferenced, and the
        // callback table below is filled by connect() as well.
        info.ConnectionKey = *session.connection_key();
        info.TransferKey = 0x7A11;
        info.CallbackContext = const_cast<void*>(fake.context);
        // Points into the caller's string. That is enough, because the handler finishes its work
        // before the callback returns.
        info.FileIdentity = identity.data();
        info.FileIdentityLength = static_cast<cf::DWORD>(identity.size());
        cf::CF_CALLBACK_PARAMETERS params{};
        params.ParamSize = sizeof params;
        params.FetchData.RequiredFileOffset = offset;
        params.FetchData.RequiredLength = length;
        // The optional range starts at 0 and is far longer than the file, so a handler that used
        // it in place of the required one would produce other transfers than the tests expect.
        params.FetchData.OptionalFileOffset = 0;
        params.FetchData.OptionalLength = 100 * MiB;  // ignored
        fake.table.at(0).Callback(&info, &params);
    }
};

TEST(SyncRootSession, RegistersWithTheProviderIdentityAndUpdateFlag) {
    Fixture f;
    f.session.register_root();
    EXPECT_EQ(f.fake.registered_root, "C:\\Users\\ann\\Lumenvale");
    // Name, version and GUID are written out here rather than taken from the header's constants,
    // so changing a constant makes this test fail.
    EXPECT_EQ(f.fake.provider_name, "Lumenvale");
    EXPECT_EQ(f.fake.provider_version, "1.0.0");
    EXPECT_EQ(f.fake.provider_id, cf::guid_from_string("{6F4E2C1A-8B3D-4E7A-9C21-FDA0B7E51C34}"));
    EXPECT_EQ(f.fake.policies.Hydration.Primary, cf::CF_HYDRATION_POLICY_FULL);
    EXPECT_EQ(f.fake.policies.Population.Primary, cf::CF_POPULATION_POLICY_FULL);
    EXPECT_EQ(f.fake.register_flags, cf::CF_REGISTER_FLAG_UPDATE);
}

// Each row selects one result field of the fake and the call that should report it. populate("")
// suits the last row because the top folder has two children; with an empty list it would return
// before reaching the platform.
TEST(SyncRootSession, NonZeroResultsAreErrorsNamingTheCall) {
    struct Case {
        const char* name;
        cf::HRESULT FakeCldApi::*result;
        std::function<void(SyncRootSession&)> call;
        const char* message;
    } cases[] = {
        {"register", &FakeCldApi::register_result, [](SyncRootSession& s) { s.register_root(); },
         "CfRegisterSyncRoot failed: HRESULT 0x80070005"},
        {"connect", &FakeCldApi::connect_result, [](SyncRootSession& s) { s.connect(); },
         "CfConnectSyncRoot failed: HRESULT 0x80070005"},
        {"create placeholders", &FakeCldApi::create_result, [](SyncRootSession& s) { s.populate(""); },
         "CfCreatePlaceholders failed: HRESULT 0x80070005"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The member pointer in c.result picks the field to set. The cast is needed because
        // 0x80070005 is beyond the positive range of the signed HRESULT.
        f.fake.*c.result = static_cast<cf::HRESULT>(0x80070005u);
        try {
            c.call(f.session);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const IoError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    // A success code other than 0 counts as a failure too.
    Fixture f;
    // 1 is S_FALSE, which Windows counts as a success because it is not negative. check_hresult
    // compares with 0 and so refuses it.
    f.fake.register_result = 1;
    EXPECT_THROW(f.session.register_root(), IoError);
}

TEST(SyncRootSession, ConnectRegistersOnlyTheFetchDataHandlerAndDisconnectsOnce) {
    Fixture f;
    EXPECT_FALSE(f.session.connection_key());
    f.session.connect();
    // One handler and the closing entry. A mismatch stops the test here, because the lines below
    // index both.
    ASSERT_EQ(f.fake.table.size(), 2u);
    EXPECT_EQ(f.fake.table[0].Type, cf::CF_CALLBACK_TYPE_FETCH_DATA);
    EXPECT_NE(f.fake.table[0].Callback, nullptr);
    EXPECT_EQ(f.fake.table[1].Type, cf::CF_CALLBACK_TYPE_NONE);
    EXPECT_EQ(f.fake.table[1].Callback, nullptr);
    EXPECT_EQ(f.fake.connect_flags, cf::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH);
    EXPECT_EQ(f.session.connection_key(), 0x5EED);
    f.session.disconnect();
    // The first call cleared the key, so this one must not reach the platform; the list below
    // holds the key once.
    f.session.disconnect();
    EXPECT_EQ(f.fake.disconnected, std::vector<cf::LARGE_INTEGER>{0x5EED});
    EXPECT_FALSE(f.session.connection_key());
}

TEST(SyncRootSession, PopulateCreatesTheFolderChildrenOrNothing) {
    Fixture f;
    EXPECT_EQ(f.session.populate(""), 2u);
    EXPECT_EQ(f.fake.create_base, "C:\\Users\\ann\\Lumenvale");
    // The order is that of the listing, and "Über" has passed through UTF-16 and back unharmed.
    EXPECT_EQ(f.fake.created_names, (std::vector<std::string>{"Über", "a.txt"}));
    // The identity is the provider path, which for children of the top folder is the same text as
    // the name.
    EXPECT_EQ(f.fake.created_identities, (std::vector<std::string>{"Über", "a.txt"}));
    EXPECT_EQ(f.fake.create_flags, cf::CF_PLACEHOLDER_CREATE_FLAG_NONE);

    // The listing is empty here, so create_calls stays at 1 from the call above.
    EXPECT_EQ(f.session.populate("Über"), 0u);
    EXPECT_EQ(f.fake.create_calls, 1) << "an empty folder never reaches the platform";
}

TEST(SyncRootSession, FetchStreamsTheRequestInChunks) {
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t length;
        std::vector<std::pair<std::int64_t, std::int64_t>> transfers;
    } cases[] = {
        {"whole file", 0, 5 * MiB / 2, {{0, MiB}, {MiB, MiB}, {2 * MiB, MiB / 2}}},
        {"from an offset", 4096, MiB + 1, {{4096, MiB}, {MiB + 4096, 1}}},
        {"the last byte", 5 * MiB / 2 - 1, 1, {{5 * MiB / 2 - 1, 1}}},
        {"nothing", 0, 0, {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.session.connect();
        f.platform_fetch(f.path, c.offset, c.length);
        EXPECT_TRUE(f.failures.empty()) << c.name << ": " << (f.failures.empty() ? "" : f.failures[0]);
        // Also shows that no failure answer follows a successful fetch, since that would be one
        // operation more.
        ASSERT_EQ(f.fake.executes.size(), c.transfers.size()) << c.name;
        for (std::size_t i = 0; i < c.transfers.size(); ++i) {
            const auto& e = f.fake.executes[i];
            EXPECT_EQ(e.op.Type, cf::CF_OPERATION_TYPE_TRANSFER_DATA) << c.name;
            EXPECT_EQ(e.op.ConnectionKey, 0x5EED) << c.name;
            EXPECT_EQ(e.op.TransferKey, 0x7A11) << c.name;
            EXPECT_EQ(e.params.TransferData.CompletionStatus, cf::STATUS_SUCCESS) << c.name;
            EXPECT_EQ(e.params.TransferData.Offset, c.transfers[i].first) << c.name << " chunk " << i;
            EXPECT_EQ(e.params.TransferData.Length, c.transfers[i].second) << c.name << " chunk " << i;
            EXPECT_EQ(e.data, f.content.substr(static_cast<std::size_t>(c.transfers[i].first),
                                               static_cast<std::size_t>(c.transfers[i].second)))
                << c.name << " chunk " << i;
        }
    }
}

// The rows fail at different stages: while reading, while decoding the identity, and while handing
// over a chunk. Where the platform refuses the first chunk, one transfer was asked for but none
// was accepted, so the failed range still starts at 0. Where the second read fails, the first
// chunk was accepted and the failed range starts at 1 MiB.
TEST(SyncRootSession, AFailedRangeIsReportedAsAFailureWithoutData) {
    struct Case {
        const char* name;
        std::string identity;
        int fail_read;
        std::map<int, cf::HRESULT> execute_results;
        std::size_t executes_before;  // data transfers asked before the failure
        std::int64_t failed_from;     // start of the range answered with the failure
        const char* line;
        int reads;
    } cases[] = {
        {"server fails on the second chunk", "Über/Résumé.bin", 1, {}, 1, MiB,
         "[winfod] FETCH_DATA failed: RequestError('server unreachable')\n", 2},
        {"identity outside the tree", "../../Windows/win.ini", -1, {}, 0, 0,
         "[winfod] FETCH_DATA failed: ValueError('file identity names no file of the tree: "
         "'../../Windows/win.ini'')\n",
         0},
        {"identity not UTF-8", "\xff\xfe", -1, {}, 0, 0,
         "[winfod] FETCH_DATA failed: ValueError('file identity is not UTF-8 text')\n", 0},
        {"platform refuses the first chunk", "Über/Résumé.bin", -1, {{0, static_cast<cf::HRESULT>(0x8007017Cu)}}, 1,
         0, "[winfod] FETCH_DATA failed: IoError('CfExecute(TRANSFER_DATA) failed: HRESULT 0x8007017C')\n", 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.fail_read = c.fail_read;
        f.fake.execute_results = c.execute_results;
        f.session.connect();
        const std::int64_t length = 5 * MiB / 2;
        f.platform_fetch(c.identity, 0, length);
        // A refused identity must stop the request before the provider is asked, hence 0 reads in
        // those two rows.
        EXPECT_EQ(f.reads, c.reads) << c.name;
        ASSERT_EQ(f.failures.size(), 1u) << c.name;
        EXPECT_EQ(f.failures[0], c.line) << c.name;
        // The one added is the failure answer. It also means that back() below has an element to
        // return.
        ASSERT_EQ(f.fake.executes.size(), c.executes_before + 1) << c.name;
        const auto& last = f.fake.executes.back();
        EXPECT_EQ(last.params.TransferData.CompletionStatus, cf::STATUS_UNSUCCESSFUL) << c.name;
        EXPECT_EQ(last.params.TransferData.Buffer, nullptr) << c.name << ": no bytes with a failure";
        EXPECT_EQ(last.params.TransferData.Offset, c.failed_from) << c.name;
        // Accepted bytes and the failed range together cover the whole request: with a failure
        // from 1 MiB on, the length is 1.5 MiB of 2.5 MiB.
        EXPECT_EQ(last.params.TransferData.Length, length - c.failed_from) << c.name;
        EXPECT_EQ(last.op.TransferKey, 0x7A11) << c.name;
        // Leaves out the last operation, the failure answer. The request starts at 0, so the data
        // transfer with index i starts at i MiB.
        for (std::size_t i = 0; i + 1 < f.fake.executes.size(); ++i)
            EXPECT_EQ(f.fake.executes[i].params.TransferData.Offset, static_cast<std::int64_t>(i) * MiB) << c.name;
    }
}

}  // namespace
}  // namespace lumvale::winfod
