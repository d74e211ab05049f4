#pragma once

#include <string>
#include <vector>

namespace korvalith::test
{
/**
    The unit tests run with the framework's assertions live, and each one that fires fails the
    running test (JuceTestEnvironment.cpp). While an object of this class lives, assertions raised
    at the given places ("juce_XmlElement.cpp:103") are expected instead: counted, not failures.
    For framework assertions that fire on damaged outside input, which the code under test must
    survive. One scope at a time; any thread may raise the assertion.
*/
class ScopedExpectedAssertion
{
public:
    explicit ScopedExpectedAssertion (std::vector<std::string> places);
    ~ScopedExpectedAssertion();

    ScopedExpectedAssertion (const ScopedExpectedAssertion&) = delete;
    ScopedExpectedAssertion& operator= (const ScopedExpectedAssertion&) = delete;

    /** Assertions at the places seen so far. */
    [[nodiscard]] int getCount() const;
};
} // namespace korvalith::test
