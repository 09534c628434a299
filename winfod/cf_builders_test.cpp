/*
 * Checks the builders' records member by member, in memory and without calling the platform.
 * Structure sizes are expected as literal x64 byte counts, not as sizeof, so a changed layout
 * fails as well. Names and identities are read back through the record's own pointers while the
 * keep-alive list is still in scope, which it has to be for those reads to be valid.
 */
#include "winfod/cf_builders.h"

#include <gtest/gtest.h>

#include <string>

#include "winfod/cf_guid.h"
#include "winfod/sync_root_session.h"

namespace lumvale::cf {
namespace {

// A null pointer gives an empty string, so a missing name shows up as a failed comparison and not
// as a crash.
std::u16string text_of(LPCWSTR p) { return p ? std::u16string(p) : std::u16string(); }

// Hydration and population are expected as plain numbers, so a constant with a changed value is
// caught too: full is 2 for both, and always full is 3 for population. The modifiers have to stay
// 0 whatever the primary value.
TEST(CfBuilders, PoliciesDefaultToFullHydrationAndPopulation) {
    struct Case {
        const char* name;
        CF_SYNC_POLICIES policies;
        USHORT hydration;
        USHORT population;
    } cases[] = {
        {"defaults", make_sync_policies(), 2, 2},
        {"partial/partial", make_sync_policies(CF_HYDRATION_POLICY_PARTIAL, CF_POPULATION_POLICY_PARTIAL), 0, 0},
        {"progressive/always full",
         make_sync_policies(CF_HYDRATION_POLICY_PROGRESSIVE, CF_POPULATION_POLICY_ALWAYS_FULL), 1, 3},
    };
    for (const auto& c : cases) {
        // 4 bytes of size, two pairs of 16-bit values and three 32-bit policies: 4 + 8 + 12 = 24.
        EXPECT_EQ(c.policies.StructSize, 24u) << c.name;
        EXPECT_EQ(c.policies.Hydration.Primary, c.hydration) << c.name;
        EXPECT_EQ(c.policies.Hydration.Modifier, 0) << c.name;
        EXPECT_EQ(c.policies.Population.Primary, c.population) << c.name;
        EXPECT_EQ(c.policies.Population.Modifier, 0) << c.name;
        EXPECT_EQ(c.policies.InSync, CF_INSYNC_POLICY_NONE) << c.name;
        EXPECT_EQ(c.policies.HardLink, CF_HARDLINK_POLICY_NONE) << c.name;
        EXPECT_EQ(c.policies.PlaceholderManagement, CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT) << c.name;
    }
}

TEST(CfBuilders, RegistrationCarriesNameVersionAndIdAsUtf16) {
    KeepAlive keepalive;
    GUID id = guid_from_string(winfod::LUMVALE_PROVIDER_GUID);
    CF_SYNC_REGISTRATION r = make_sync_registration("Lumenvale", "1.0.0", id, keepalive);
    // The id starts at offset 52 and ends at 68; the 8-byte alignment of the pointers rounds the
    // size up to 72.
    EXPECT_EQ(r.StructSize, 72u);
    EXPECT_EQ(text_of(r.ProviderName), u"Lumenvale");
    EXPECT_EQ(text_of(r.ProviderVersion), u"1.0.0");
    EXPECT_EQ(r.SyncRootIdentity, nullptr);
    EXPECT_EQ(r.SyncRootIdentityLength, 0u);
    EXPECT_EQ(r.FileIdentity, nullptr);
    EXPECT_EQ(r.FileIdentityLength, 0u);
    EXPECT_EQ(r.ProviderId, id);
    // One buffer each for name and version; the id is stored by value and needs none.
    EXPECT_EQ(keepalive.size(), 2u);
}

// An empty file and a folder both end with size 0, so the attributes have to tell them apart. In
// the non-ASCII row the emoji becomes a surrogate pair in the UTF-16 name, while the identity
// keeps the entry's original bytes.
TEST(CfBuilders, PlaceholderRecordPerKind) {
    struct Case {
        const char* name;
        winfod::PlaceholderEntry entry;
        std::u16string file_name;
        std::int64_t file_size;
        DWORD attributes;
    } cases[] = {
        {"file of 5 bytes", {"a.txt", false, 5, 1.5, "Docs/a.txt"}, u"a.txt", 5, FILE_ATTRIBUTE_NORMAL},
        {"empty file", {"empty", false, 0, 0, "empty"}, u"empty", 0, FILE_ATTRIBUTE_NORMAL},
        {"folder with a size", {"Docs", true, 4096, 0, "Docs"}, u"Docs", 0, FILE_ATTRIBUTE_DIRECTORY},
        {"non-ASCII file", {"Résumé 📄.pdf", false, 1 << 20, 0, "Über/Résumé 📄.pdf"}, u"Résumé 📄.pdf", 1 << 20,
         FILE_ATTRIBUTE_NORMAL},
    };
    for (const auto& c : cases) {
        // A new list for each row, so the count of 2 at the end is that of a single record: its
        // name and its identity.
        KeepAlive keepalive;
        CF_PLACEHOLDER_CREATE_INFO info = build_placeholder_create_info(c.entry, keepalive);
        EXPECT_EQ(text_of(info.RelativeFileName), c.file_name) << c.name;
        EXPECT_EQ(info.FsMetadata.FileSize, c.file_size) << c.name;
        EXPECT_EQ(info.FsMetadata.BasicInfo.FileAttributes, c.attributes) << c.name;
        // The times are expected to be 0 in the first row as well, although its entry carries 1.5.
        EXPECT_EQ(info.FsMetadata.BasicInfo.CreationTime, 0) << c.name;
        EXPECT_EQ(info.FsMetadata.BasicInfo.LastAccessTime, 0) << c.name;
        EXPECT_EQ(info.FsMetadata.BasicInfo.LastWriteTime, 0) << c.name;
        EXPECT_EQ(info.FsMetadata.BasicInfo.ChangeTime, 0) << c.name;
        // ASSERT stops the test here, because the next check reads that many bytes and a wrong
        // length could run past the buffer.
        ASSERT_EQ(info.FileIdentityLength, c.entry.identity.size()) << c.name;
        EXPECT_EQ(std::string(static_cast<const char*>(info.FileIdentity), info.FileIdentityLength), c.entry.identity)
            << c.name;
        // A record that pointed into the entry would pass the comparison above, so the address has
        // to differ too.
        EXPECT_NE(info.FileIdentity, static_cast<const void*>(c.entry.identity.data())) << c.name << ": not a copy";
        EXPECT_EQ(info.Flags, CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC) << c.name;
        EXPECT_EQ(info.Result, 0) << c.name;
        EXPECT_EQ(info.CreateUsn, 0) << c.name;
        EXPECT_EQ(keepalive.size(), 2u) << c.name;
    }
}

// The names are in no alphabetical order, with or without regard to case, so a builder that sorted
// them would fail.
TEST(CfBuilders, PlaceholderArrayKeepsSpecOrderAndOutlivesTheSpecs) {
    KeepAlive keepalive;
    std::vector<CF_PLACEHOLDER_CREATE_INFO> array;
    {
        // The entries are destroyed at the end of this block, before the records are read, so the
        // later reads rely on the keep-alive copies alone.
        std::vector<winfod::PlaceholderEntry> entries = {
            {"zeta", true, 0, 0, "zeta"}, {"a.txt", false, 3, 0, "a.txt"}, {"B.txt", false, 7, 0, "B.txt"}};
        array = build_placeholder_array(entries, keepalive);
    }
    ASSERT_EQ(array.size(), 3u);
    const char16_t* names[] = {u"zeta", u"a.txt", u"B.txt"};
    const char* identities[] = {"zeta", "a.txt", "B.txt"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(text_of(array[i].RelativeFileName), names[i]) << "entry " << i;
        EXPECT_EQ(std::string(static_cast<const char*>(array[i].FileIdentity), array[i].FileIdentityLength),
                  identities[i])
            << "entry " << i;
    }
    KeepAlive none;
    EXPECT_TRUE(build_placeholder_array({}, none).empty());
    EXPECT_TRUE(none.empty());
}

// The offset 5LL << 30 is 5368709120 and does not fit in 32 bits, so a narrowed member would show.
// A failed transfer still names its range: the buffer is null, but offset 1048576 and length 7
// come through.
TEST(CfBuilders, TransferParametersAndOperationInfo) {
    char buffer[3] = {'a', 'b', 'c'};
    struct Case {
        const char* name;
        CF_OPERATION_PARAMETERS_TransferData params;
        const void* buffer;
        std::int64_t offset;
        std::int64_t length;
        NTSTATUS status;
    } cases[] = {
        {"success by default", build_transfer_params(buffer, 0, 3), buffer, 0, 3, STATUS_SUCCESS},
        {"beyond 4 GiB", build_transfer_params(buffer, 5LL << 30, 3), buffer, 5LL << 30, 3, STATUS_SUCCESS},
        {"failure without data", build_transfer_params(nullptr, 1048576, 7, STATUS_UNSUCCESSFUL), nullptr, 1048576, 7,
         STATUS_UNSUCCESSFUL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.params.ParamSize, 40u) << c.name;
        EXPECT_EQ(c.params.TransferData.Flags, CF_OPERATION_TRANSFER_DATA_FLAG_NONE) << c.name;
        EXPECT_EQ(c.params.TransferData.CompletionStatus, c.status) << c.name;
        // Compared by address, since the builder passes the caller's buffer on without copying it.
        EXPECT_EQ(c.params.TransferData.Buffer, c.buffer) << c.name;
        EXPECT_EQ(c.params.TransferData.Offset, c.offset) << c.name;
        EXPECT_EQ(c.params.TransferData.Length, c.length) << c.name;
    }

    // A negative key and one wider than 32 bits have to come through unchanged.
    CF_OPERATION_INFO op = build_operation_info(-42, 0x123456789ALL);
    EXPECT_EQ(op.StructSize, 48u);
    EXPECT_EQ(op.Type, CF_OPERATION_TYPE_TRANSFER_DATA);
    EXPECT_EQ(op.ConnectionKey, -42);
    EXPECT_EQ(op.TransferKey, 0x123456789ALL);
    EXPECT_EQ(op.CorrelationVector, nullptr);
    EXPECT_EQ(op.SyncStatus, nullptr);
    EXPECT_EQ(op.RequestKey, 0);
    EXPECT_EQ(build_operation_info(1, 2, CF_OPERATION_TYPE_ACK_DATA).Type, CF_OPERATION_TYPE_ACK_DATA);
}

}  // namespace
}  // namespace lumvale::cf
