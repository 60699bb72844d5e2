// TargetName: a backup's destination (a Borg repository location, a
// duplicity target URL) as the workload key and the job's id name it. The
// name is stored in the database and shown to operators, so a password
// written into the URL never goes with it. Pure; never throws.
#pragma once

#include <string>
#include <string_view>

// The target with the password of a "scheme://user:password@host/..." URL
// removed ("scheme://user@host/..."); anything else comes back unchanged.
std::string target_without_password(std::string_view target);
