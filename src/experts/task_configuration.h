#pragma once
// The expert task configured on a conversation (filled in with its record's members).
namespace dravnel::experts {

struct ExpertTaskConfiguration {};

}  // namespace dravnel::experts
