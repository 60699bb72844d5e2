#include "ingest/TargetName.h"

#include <gtest/gtest.h>

namespace {

TEST(TargetNameTest, APasswordInAUrlIsRemovedAndTheUserKept) {
  EXPECT_EQ(target_without_password("ftp://backup:s3cret@nas.example/daily"), "ftp://backup@nas.example/daily");
  EXPECT_EQ(target_without_password("sftp://u:p@ss@host:22/x"), "sftp://u@host:22/x");
  EXPECT_EQ(target_without_password("s3://key:secret@bucket"), "s3://key@bucket");
}

TEST(TargetNameTest, TargetsWithoutAPasswordAreUnchanged) {
  for (const char* target : {"/srv/borg/repo", "file:///srv/dup", "ssh://borg@host:2222/./repo", "borg@host:repo",
                             "ssh://host/path/with:colon@at", ""}) {
    EXPECT_EQ(target_without_password(target), target);
  }
}

}  // namespace
