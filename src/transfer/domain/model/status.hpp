// The status words and other closed vocabularies of the domain. Each is a
// distinct text type; the constants below are the only values the system
// writes, and readers treat any other text as none of them.
#pragma once

#include <string>
#include <vector>

#include "platform/text_type.hpp"

namespace velkor::model {

struct TaskActionTag {};
struct TaskStatusTag {};
struct RunStatusTag {};
struct VerifyStatusTag {};
struct RetentionModeTag {};
struct LegalHoldStatusTag {};
struct EndpointKindTag {};

// What the worker does with a task.
using TaskAction = TextType<TaskActionTag>;
inline const TaskAction kActionCopy{"copy"};
inline const TaskAction kActionSkip{"skip"};
inline const TaskAction kActionDeleteMarker{"delete_marker"};

// The status column of an object row.
using TaskStatus = TextType<TaskStatusTag>;
inline const TaskStatus kStatusPending{"pending"};
inline const TaskStatus kStatusRunning{"running"};
inline const TaskStatus kStatusCompleted{"completed"};
inline const TaskStatus kStatusFailed{"failed"};
inline const TaskStatus kStatusSkipped{"skipped"};
inline const TaskStatus kStatusExcluded{"excluded"};
inline const TaskStatus kStatusGlacier{"glacier"};
inline const TaskStatus kStatusUnsupportedKey{"unsupported_key"};

// True exactly for "completed" and "skipped": an earlier row in that status
// counts as already done for a later pass of the run.
bool IsBaselineDone(const TaskStatus& s);
// "pending", "running" and "failed": a later pass takes these rows up again.
bool IsResumable(const TaskStatus& s);

// The status column of a run row.
using RunStatus = TextType<RunStatusTag>;
inline const RunStatus kRunRunning{"running"};
inline const RunStatus kRunPlanned{"planned"};
inline const RunStatus kRunCompleted{"completed"};
inline const RunStatus kRunFailed{"failed"};

// Outcome of verifying one object.
using VerifyStatus = TextType<VerifyStatusTag>;
inline const VerifyStatus kVerifyMatched{"matched"};
inline const VerifyStatus kVerifyMismatched{"mismatched"};
inline const VerifyStatus kVerifyError{"error"};

// Object-lock retention mode as the source reports it, or empty.
using RetentionMode = TextType<RetentionModeTag>;
inline const RetentionMode kRetentionGovernance{"GOVERNANCE"};
inline const RetentionMode kRetentionCompliance{"COMPLIANCE"};

// Legal hold as the source reports it; only "ON" places a hold.
using LegalHoldStatus = TextType<LegalHoldStatusTag>;
inline const LegalHoldStatus kLegalHoldOn{"ON"};
inline const LegalHoldStatus kLegalHoldOff{"OFF"};

// How an S3 endpoint obtains credentials.
class AuthMode : public TextType<struct AuthModeTag> {
 public:
  using TextType::TextType;
  // The value is one of ValidAuthModes() (exact match).
  bool IsValid() const;
};
inline const AuthMode kAuthStatic{"static"};
inline const AuthMode kAuthEnv{"env"};
inline const AuthMode kAuthProfile{"profile"};
inline const AuthMode kAuthIAM{"iam"};
inline const AuthMode kAuthAssumeRole{"assume-role"};
inline const AuthMode kAuthWebIdentity{"web-identity"};
inline const AuthMode kAuthAnonymous{"anonymous"};
inline const AuthMode kAuthAuto{"auto"};
inline const AuthMode kAuthKeyring{"keyring"};
// The nine modes in their documented order.
std::vector<AuthMode> ValidAuthModes();

// The kind of a source or destination endpoint.
using EndpointKind = TextType<EndpointKindTag>;
inline const EndpointKind kEndpointS3{"s3"};
inline const EndpointKind kEndpointLocal{"local"};

}  // namespace velkor::model
