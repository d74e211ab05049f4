// The guitar impulse-response section seen from the processor: loading and keeping the installed
// impulse in line with "guitar_ir" (message and set-up threads), and running the section per chunk.

#include "processor/PluginProcessor.h"
#include "processor/ChainHelpers.h"

#include "dsp/FactoryImpulses.h"
#include "dsp/ImpulseResponseLoader.h"

#include <cmath>

namespace
{
constexpr int kCustomImpulseChoice = 2;

/** The levelling gain of each factory impulse at its own rate, computed once for all instances. */
float factoryImpulseGain (int index)
{
    static const std::array<float, FactoryImpulses::numImpulses> gains = []
    {
        std::array<float, FactoryImpulses::numImpulses> result {};

        for (int i = 0; i < FactoryImpulses::numImpulses; ++i)
            result[(size_t) i] = ImpulseResponseLoader::computeImpulseResponseGain (
                FactoryImpulses::get (i).data(), FactoryImpulses::length, FactoryImpulses::sampleRate);

        return result;
    }();

    return gains[index == 1 ? 1u : 0u];
}

/** A file named by a stored or chosen path: absolute paths only, so nothing resolves against
    whatever the working directory happens to be. */
juce::File fileFromPath (const juce::String& path)
{
#if JUCE_WINDOWS
    // A drive letter with its root ("C:\", "C:/") or a UNC path ("\\server\share", "\\?\C:\"):
    // "C:name" and "\name" would resolve against the current folder or drive.
    const auto fromDriveRoot = path.length() >= 3 && juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':'
                               && (path[2] == '\\' || path[2] == '/');
    const auto unc = path.startsWith ("\\\\") || path.startsWith ("//");
    return fromDriveRoot || unc ? juce::File (path) : juce::File();
#else
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
#endif
}
} // namespace

//==============================================================================
bool KorvalithAudioProcessor::loadCustomImpulseResponse (const juce::String& path)
{
    const juce::ScopedLock lock (impulseLoadLock);

    const auto file = fileFromPath (path);

    if (path.isEmpty() || ! file.existsAsFile())
        return false;

    auto selectCustom = [this]
    {
        if (auto* choice = valueTreeState.getParameter ("guitar_ir"))
            choice->setValueNotifyingHost (choice->convertTo0to1 ((float) kCustomImpulseChoice));
    };

    const double rate = preparedSampleRate.load (std::memory_order_relaxed);

    if (rate <= 0.0)
    {
        // Not prepared: the file is read for real once the rate is known, but a file that cannot
        // be used is refused now rather than reported as loaded.
        auto mono = ImpulseResponseLoader::readMono (file);

        if (! mono.has_value()
            || ImpulseResponseLoader::condition (std::move (mono->samples), mono->sampleRate, mono->sampleRate).empty())
            return false;

        setStateProperty ("custom_ir_path", path);
        selectCustom();
        return true;
    }

    auto impulse = ImpulseResponseLoader::load (file, rate);

    if (! impulse.has_value())
        return false;

    setStateProperty ("custom_ir_path", path);

    const auto count = (int) impulse->size();
    installImpulseResponse (impulse->data(), count, rate,
                            ImpulseResponseLoader::computeImpulseResponseGain (impulse->data(), count, rate));
    loadedImpulseIndex.exchange (kCustomImpulseChoice);
    loadedImpulsePath = path;

    selectCustom();
    return true;
}

void KorvalithAudioProcessor::syncGuitarImpulseResponse (bool deferCustomFile)
{
    const juce::ScopedLock lock (impulseLoadLock);

    if (preparedSampleRate.load (std::memory_order_relaxed) <= 0.0)
        return;

    const int wanted = (int) std::lround (parameterValues.get (ParameterValues::guitarIr));
    const auto storedPath = getStateProperty ("custom_ir_path").toString();
    const int loaded = loadedImpulseIndex.load();

    if (wanted != kCustomImpulseChoice)
    {
        if (wanted != loaded)
        {
            const int index = wanted == 1 ? 1 : 0;
            loadBuiltInImpulseResponse (index);
            loadedImpulseIndex.exchange (index);
            loadedImpulsePath = {};
        }

        return;
    }

    if (wanted == loaded && storedPath == loadedImpulsePath)
        return;

    if (deferCustomFile)
    {
        requestAsyncUpdate();
        return;
    }

    // A stored file that cannot be loaded is served by factory impulse 0 and not tried again
    // until the path changes, the state is replaced or the processor is prepared again.
    const bool loadedFile =
        storedPath.isNotEmpty() && fileFromPath (storedPath).existsAsFile() && loadCustomImpulseResponse (storedPath);

    if (! loadedFile)
    {
        loadBuiltInImpulseResponse (0);
        loadedImpulseIndex.exchange (kCustomImpulseChoice);
        loadedImpulsePath = storedPath;
    }
}

void KorvalithAudioProcessor::loadBuiltInImpulseResponse (int index)
{
    const int choice = index == 1 ? 1 : 0;
    installImpulseResponse (FactoryImpulses::get (choice).data(), FactoryImpulses::length, FactoryImpulses::sampleRate,
                            factoryImpulseGain (choice));
}

void KorvalithAudioProcessor::installImpulseResponse (const float* samples, int count, double impulseRate, float gain)
{
    if (samples == nullptr || count <= 0 || ! (impulseRate > 0.0))
        return;

    const int peak = ImpulseResponseLoader::findPeakIndex (samples, count);

    juce::AudioBuffer<float> buffer (1, count);
    juce::FloatVectorOperations::multiply (buffer.getWritePointer (0), samples, gain, count);

    const double rate = preparedSampleRate.load (std::memory_order_relaxed);
    const double r = rate > 0.0 ? rate : impulseRate;
    const int offset = juce::jlimit (0, getImpulseResponseLatencyLimit(), (int) std::lround (peak * r / impulseRate));

    guitarSection.handOver (std::move (buffer), impulseRate, offset);
}

//==============================================================================
int KorvalithAudioProcessor::getImpulseResponseLatency() const noexcept
{
    return juce::jlimit (0, kMaxLatencySamples, guitarSection.getLatency());
}

void KorvalithAudioProcessor::processGuitarSection (juce::AudioBuffer<float>& chunk, int n) noexcept
{
    auto& wetRamp = bandSaturators[4].auxRamp;
    auto& wasActive = bandSaturators[4].wasActive;

    const bool active = isGuitarSectionActive();
    guitarSectionRamp.setTargetValue (active ? 1.0f : 0.0f);

    if (! chain::isAudible (guitarSectionRamp))
    {
        guitarSectionRamp.skip (n);
        guitarSection.advanceIdle (n);
        wasActive = false;
        return;
    }

    const int ch = juce::jmin (chunk.getNumChannels(), 2, preparedChannels);
    const bool startFresh = ! wasActive;

    wetRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, parameterValues.get (ParameterValues::guitarDrive) * 0.01f));

    GuitarImpulseSection::Gains gains;
    gains.levelTarget = chain::gainFromDecibels (parameterValues.get (ParameterValues::guitarLevel));
    gains.wetStart = wetRamp.getCurrentValue();
    gains.wetEnd = wetRamp.skip (n);
    gains.sectionStart = guitarSectionRamp.getCurrentValue();
    gains.sectionEnd = guitarSectionRamp.skip (n);

    auto& dryFade = delayCrossfades[2];
    dryFade.beginBlock (n, rateOrDefault());
    guitarSection.process (chunk, ch, n, dryFade, gains, startFresh);
    dryFade.finishBlock();

    wasActive = active || gains.sectionStart > chain::kAudibleFloor || gains.sectionEnd > chain::kAudibleFloor;
}
