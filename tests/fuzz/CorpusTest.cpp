// Every seed and every input that once broke a target is fed to that target again, without
// the fuzzer, in the normal and the sanitizer builds.

#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesOf(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzCorpus : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzCorpus, EveryKeptInputRunsClean)
{
    const fuzz::Target& target = GetParam();
    const fs::path root = TYX_FUZZ_DIR;
    const auto seeds = FilesOf(root / "corpus" / target.name);
    ASSERT_FALSE(seeds.empty()) << "no seeds for " << target.name;
    auto files = seeds;
    for (const auto& f : FilesOf(root / "regressions" / target.name))
        files.push_back(f);
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        // A broken promise aborts, which no trace outlives: the file is named before.
        std::fprintf(stderr, "%s\n", file.string().c_str());
        const auto data = Bytes(file);
        // A copy of exactly the file's size, so that ASan sees any read past its end.
        std::vector<uint8_t> exact(data);
        EXPECT_EQ(target.run(exact.data(), exact.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(fuzz::kTargets),
                         [](const ::testing::TestParamInfo<fuzz::Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
