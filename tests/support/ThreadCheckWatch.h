// Every test program of the agent's libraries fails a test during which an object was reached from a
// thread that does not own it (a refused CThreadChecker check), although the code itself goes on after
// reporting it. A test that provokes such a refusal on purpose says so first.
#pragma once

namespace tarvo::test {

// The refused thread checks of the running test are expected: they do not fail it.
void ExpectThreadCheckFailures();

}  // namespace tarvo::test
