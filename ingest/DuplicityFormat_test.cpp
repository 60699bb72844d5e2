#include "ingest/DuplicityFormat.h"

#include <gtest/gtest.h>

#include "tests/support/CollectedJobs.h"
#include "tests/support/TempDir.h"

namespace {

using tsanomaly_test::CollectedJobs;

// Outputs captured from duplicity 0.8.22: a full backup of 30 files, then an
// incremental one with one file changed.
std::string fixture(const std::string& name) {
  return tsanomaly_test::TempDir::read(tsanomaly_test::source_dir() + "/ingest/testdata/" + name);
}

CollectedJobs duplicity(const std::string& text) { return CollectedJobs::read(read_duplicity, text); }

std::string with_statistic(std::string output, const std::string& name, const std::string& value) {
  const std::size_t at = output.find("\n" + name + " ");
  const std::size_t end = output.find('\n', at + 1);
  return output.replace(at + 1, end - at - 1, name + " " + value);
}

TEST(DuplicityFormatTest, AStatisticsBlockIsOneJob) {
  const CollectedJobs sink = duplicity("IngestTarget file:///tmp/borgcap/fx/dt\n" + fixture("duplicity-incremental.txt"));
  ASSERT_EQ(sink.jobs.size(), 1u);
  EXPECT_TRUE(sink.skips.empty());
  const IngestedJob& job = sink.jobs[0];
  EXPECT_EQ(job.tool, "duplicity");
  EXPECT_EQ(job.tool_job_id, "1795607374.19@file:///tmp/borgcap/fx/dt");
  EXPECT_EQ(job.policy, "file:///tmp/borgcap/fx/dt");
  EXPECT_EQ(job.start_time, 1795607374);
  EXPECT_EQ(job.end_time, 1795607374);
  EXPECT_DOUBLE_EQ(job.num_files, 30);
  EXPECT_DOUBLE_EQ(job.image_size_kb, 62096 / 1024.0);
  EXPECT_DOUBLE_EQ(job.kb_transferred, 2168 / 1024.0);
  EXPECT_DOUBLE_EQ(job.total_time_s, 0.01);
  EXPECT_DOUBLE_EQ(job.dedup_rate, 62096 / 2168.0);
}

TEST(DuplicityFormatTest, WithoutATargetLineTheStartTimeAloneIsTheId) {
  const CollectedJobs sink = duplicity(fixture("duplicity-full.txt"));
  ASSERT_EQ(sink.jobs.size(), 1u);
  EXPECT_EQ(sink.jobs[0].tool_job_id, "1795607373.67");
  EXPECT_EQ(sink.jobs[0].policy, "");
}

TEST(DuplicityFormatTest, ALogOfSeveralRunsGivesEachInOrderUnderItsTarget) {
  const CollectedJobs sink = duplicity("IngestTarget sftp://u:secret@host/a\n" + fixture("duplicity-full.txt") +
                                       "IngestTarget file:///b\n" + fixture("duplicity-incremental.txt"));
  ASSERT_EQ(sink.jobs.size(), 2u);
  EXPECT_EQ(sink.jobs[0].policy, "sftp://u@host/a");
  EXPECT_EQ(sink.jobs[0].tool_job_id, "1795607373.67@sftp://u@host/a");
  EXPECT_EQ(sink.jobs[1].policy, "file:///b");
}

TEST(DuplicityFormatTest, ARunWithErrorsIsAFailedJobAndNotQueued) {
  const CollectedJobs sink = duplicity(with_statistic(fixture("duplicity-full.txt"), "Errors", "3") +
                                       fixture("duplicity-incremental.txt"));
  ASSERT_EQ(sink.jobs.size(), 1u);
  ASSERT_EQ(sink.skips.size(), 1u);
  EXPECT_EQ(sink.skips[0].where, "statistics block 1 (line 4)");
  EXPECT_NE(sink.skips[0].why.find("failed backup"), std::string::npos);
}

TEST(DuplicityFormatTest, EmptyInputAndAnotherToolsOutputAreOneClearMessage) {
  for (const std::string& text : {std::string(), fixture("borg1-create.json"), std::string("\n\n")}) {
    const CollectedJobs sink = duplicity(text);
    EXPECT_TRUE(sink.jobs.empty());
    ASSERT_EQ(sink.skips.size(), 1u);
    EXPECT_EQ(sink.skips[0].why, "no duplicity \"[ Backup Statistics ]\" block");
  }
}

TEST(DuplicityFormatTest, BadValuesSkipTheirBlockAndNotTheOthers) {
  const std::pair<const char*, const char*> bad[] = {
      {"SourceFiles", "-5"},         {"SourceFileSize", "1e300"}, {"ElapsedTime", "soon"},
      {"StartTime", "nan"},          {"EndTime", "99999999999999"}, {"TotalDestinationSizeChange", "12abc"},
      {"Errors", "many"},
  };
  for (const auto& [name, value] : bad) {
    const CollectedJobs sink = duplicity(fixture("duplicity-incremental.txt") +
                                         with_statistic(fixture("duplicity-full.txt"), name, value) +
                                         fixture("duplicity-incremental.txt"));
    EXPECT_EQ(sink.jobs.size(), 2u) << name;
    ASSERT_EQ(sink.skips.size(), 1u) << name;
    EXPECT_EQ(sink.skips[0].where, "statistics block 2 (line 24)") << name;
    EXPECT_NE(sink.skips[0].why.find(name), std::string::npos) << sink.skips[0].why;
  }
}

TEST(DuplicityFormatTest, AMissingStatisticSkipsTheBlock) {
  std::string output = fixture("duplicity-full.txt");
  const std::size_t at = output.find("SourceFiles ");
  output.erase(at, output.find('\n', at) - at + 1);
  const CollectedJobs sink = duplicity(output);
  ASSERT_EQ(sink.skips.size(), 1u);
  EXPECT_EQ(sink.skips[0].why, "no SourceFiles");
}

TEST(DuplicityFormatTest, WithoutTheDestinationTotalTheRawDeltaIsWhatWasWritten) {
  std::string output = fixture("duplicity-incremental.txt");
  const std::size_t at = output.find("TotalDestinationSizeChange ");
  output.erase(at, output.find('\n', at) - at + 1);
  const CollectedJobs sink = duplicity(output);
  ASSERT_EQ(sink.jobs.size(), 1u);
  EXPECT_DOUBLE_EQ(sink.jobs[0].kb_transferred, 2008 / 1024.0);
}

TEST(DuplicityFormatTest, ACutBlockIsNamedAndTheNextOneRead) {
  const std::string full = fixture("duplicity-full.txt");
  const std::string cut = full.substr(0, full.find("Errors"));
  const CollectedJobs sink = duplicity(cut + fixture("duplicity-incremental.txt") + cut);
  EXPECT_EQ(sink.jobs.size(), 1u);
  ASSERT_EQ(sink.skips.size(), 2u);
  EXPECT_NE(sink.skips[0].why.find("before its closing line"), std::string::npos);
  EXPECT_NE(sink.skips[1].why.find("before its closing line"), std::string::npos);
}

TEST(DuplicityFormatTest, ATenMegabyteLineInABlockSkipsItAndOutsideIsIgnored) {
  const std::string full = fixture("duplicity-full.txt");
  const std::string huge(10 << 20, 'x');
  std::string spoiled = full;
  spoiled.insert(spoiled.find("Errors"), huge + "\n");
  const CollectedJobs sink = duplicity(huge + "\n" + fixture("duplicity-incremental.txt") + spoiled);
  EXPECT_EQ(sink.jobs.size(), 1u);
  ASSERT_EQ(sink.skips.size(), 1u);
  EXPECT_NE(sink.skips[0].why.find("too long"), std::string::npos);
}

TEST(DuplicityFormatTest, NamesThatAreNotUtf8AreRepaired) {
  const CollectedJobs sink = duplicity("IngestTarget file:///caf\xE9\n" + fixture("duplicity-full.txt"));
  ASSERT_EQ(sink.jobs.size(), 1u);
  EXPECT_EQ(sink.jobs[0].policy, "file:///caf\xEF\xBF\xBD");
}

}  // namespace
