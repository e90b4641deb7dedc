// Stored files keep decoding to what they decoded to when they were made: every row of
// data/conformance/checksums.txt (versions 0 and 1) and data/conformance-v3/checksums.txt
// (version 3, grey and colour) and data/conformance-v4/checksums.txt (version 4: alpha, depth,
// lossless, metadata) is decoded again through the public calls and compared.

#include "codec/CodeFormat.h"
#include "conformance/ConformanceTable.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The folders of stored files, each with its table.
const char* const kFolders[] = {"conformance", "conformance-v3", "conformance-v4"};

std::vector<conformance::Row> TableRows(const std::string& folder)
{
    std::ifstream in(TestData(folder + "/checksums.txt"));
    std::vector<conformance::Row> rows;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        conformance::Row row;
        bool malformed = false;
        if (conformance::ParseRow(line, row, malformed))
            rows.push_back(row);
        else
            EXPECT_FALSE(malformed) << folder << "/checksums.txt line " << number << ": " << line;
    }
    return rows;
}

class Conformance : public ::testing::TestWithParam<const char*> {};

TEST_P(Conformance, EveryStoredFileDecodesAsItsRowsSay)
{
    const std::string folder = GetParam();
    const std::vector<conformance::Row> rows = TableRows(folder);
    ASSERT_FALSE(rows.empty());
    std::map<std::string, std::unique_ptr<CCode>> codes;
    for (const conformance::Row& row : rows) {
        const std::string where = row.file + " at scale " + conformance::FormatScale(row.scale) +
                                  ", " + std::to_string(row.passes) + " passes";
        std::unique_ptr<CCode>& code = codes[row.file];
        if (!code) {
            CFile file(TestData(folder + "/" + row.file), CFile::modeRead);
            code = ReadAnyCode(file);
            ASSERT_NE(code, nullptr) << row.file << " is no longer read";
        }
        conformance::Row now;
        ASSERT_TRUE(conformance::Measure(*code, row.file, row.scale, row.passes, now))
            << where << ": no longer decoded";
        EXPECT_EQ(now.width, row.width) << where;
        EXPECT_EQ(now.height, row.height) << where;
        EXPECT_EQ(conformance::FormatRow(now), conformance::FormatRow(row))
            << where << ": decodes to another picture";
    }
}

// Every file of the folder has rows, at every scale it offers and every pass count of the
// table's rule, so that a file added without its rows (or rows lost) shows.
TEST_P(Conformance, EveryStoredFileHasItsRows)
{
    const std::string folder = GetParam();
    std::map<std::string, std::set<std::pair<double, int>>> listed;
    for (const conformance::Row& row : TableRows(folder))
        listed[row.file].insert({row.scale, row.passes});
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TestData(folder))) {
        if (entry.path().extension() != ".tyx")
            continue;
        ++files;
        const std::string name = entry.path().filename().string();
        CFile file(entry.path().string(), CFile::modeRead);
        const std::unique_ptr<CCode> code = ReadAnyCode(file);
        ASSERT_NE(code, nullptr) << name;
        for (double scale : conformance::kScales) {
            if (!code->OffersScale(scale))
                continue;
            for (int passes : conformance::PassCounts(code->DefaultPasses()))
                EXPECT_EQ(listed[name].count({scale, passes}), 1u)
                    << name << " has no row for scale " << conformance::FormatScale(scale) << ", "
                    << passes << " passes";
        }
        listed.erase(name);
    }
    EXPECT_GE(files, 1);
    for (const auto& [name, unused] : listed)
        ADD_FAILURE() << folder << "/checksums.txt has rows for " << name
                      << ", which is not stored";
}

INSTANTIATE_TEST_SUITE_P(Folders, Conformance, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string folder = info.param;
                             return folder == "conformance"      ? "first"
                                    : folder == "conformance-v3" ? "version3"
                                                                 : "version4";
                         });

}  // namespace
