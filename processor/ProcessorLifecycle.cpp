#include "processor/PluginProcessor.h"

#include "dsp/LoudnessCompensation.h"
#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
constexpr int kAsyncUpdatePollMilliseconds = 10;
constexpr float kEnvelopeTimesSeconds[] = { 0.002f, 0.055f, 0.012f, 0.180f };
} // namespace

//==============================================================================
KorvalithAudioProcessor::KorvalithAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , valueTreeState (*this, nullptr, "Parameters", createParameterLayout())
{
    for (auto& level : bandMeterLevels)
        level.store (0.0f, std::memory_order_relaxed);
    for (auto& split : currentSplitFrequencies)
        split.store (0.0f, std::memory_order_relaxed);

    // The measured loudness tables are built here, once per module, so no audio thread ever builds them.
    prepareSaturationTables();

    cacheParameterPointers();
    valueTreeState.state.setProperty ("korvalith_dyn_law", 2, nullptr);

    analyserFifo.fill (0.0f);
    analyserData.fill (0.0f);

    // The audio thread cannot post messages, so the message thread polls for its requests.
    startTimer (kAsyncUpdatePollMilliseconds);
}

KorvalithAudioProcessor::~KorvalithAudioProcessor()
{
    stopTimer();
    cancelPendingUpdate();
}

//==============================================================================
double KorvalithAudioProcessor::rateOrDefault() const noexcept
{
    const auto rate = preparedSampleRate.load (std::memory_order_relaxed);
    return rate > 0.0 ? rate : 44100.0;
}

void KorvalithAudioProcessor::prepareDelayLine (
    const juce::dsp::ProcessSpec& spec, CompensationDelayLine& line,
    int initialDelay)
{
    line.setMaximumDelayInSamples (kDelayLineCapacity);
    line.prepare (spec);
    line.reset();
    line.setDelay ((float) initialDelay);
}

void KorvalithAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int channels = juce::jlimit (1, 2, getTotalNumOutputChannels());
    const int block = juce::jmax (1, maximumExpectedSamplesPerBlock);

    // Oversamplers: rebuilt only when missing, the channel count changed or the block grew; reset either way.
    oversamplers.prepare (channels, block);

    preparedChannels = channels;
    preparedBlockSize = block;
    preparedSampleRate.store (sampleRate > 0.0 ? sampleRate : 44100.0, std::memory_order_relaxed);
    const double rate = rateOrDefault();
    maxFrequency.store ((float) (0.49 * rate), std::memory_order_relaxed);

    for (size_t i = 0; i < 4; ++i)
    {
        const float baseProduct = (float) (kEnvelopeTimesSeconds[i] * rate);
        const float oversampledProduct = (float) (kEnvelopeTimesSeconds[i] * rate * 8.0);
        envelopeCoefficients[i] = std::exp (-1.0f / baseProduct);
        envelopeCoefficients[i + 4] = std::exp (-1.0f / oversampledProduct);
    }

    const juce::dsp::ProcessSpec chainSpec { rate, (juce::uint32) block, (juce::uint32) channels };
    prepareChainRamps (rate);        // band ramps, guitar-section ramp, trims, bypass and activity ramps
    prepareInputFilters (chainSpec); // filter ramps, cutoff smoothers and the filters themselves

    // Initial splits and slopes: split 2 stays at least 10 Hz above split 1.
    const float maxF = getMaxFrequency();
    const float cross1 = readValue (parameterValues.cross1);
    const float cross2 = readValue (parameterValues.cross2);
    const float split1 = cross1 < 20.0f ? 20.0f : juce::jmin (cross1, maxF);
    const float split2 = cross2 < split1 + 10.0f ? split1 + 10.0f : juce::jmin (cross2, maxF);
    const int slope1 = juce::jlimit (0, 4, (int) readValue (parameterValues.slope1));
    const int slope2 = juce::jlimit (0, 4, (int) readValue (parameterValues.slope2));
    crossover.prepare (rate, block, channels, split1, split2, slope1, slope2);
    linearPhaseCrossover.prepare (chainSpec, split1, split2, slope1, slope2); // designs its kernels now

    harmonicFilterMemory.reset();

    lastSeenBandCount = juce::jlimit (1, 4, (int) parameterValues.get (ParameterValues::bands));
    lastCrossoverMode = (int) parameterValues.get (ParameterValues::crossoverMode);
    lastRequestedSplits = { split1, split2 };
    lastRequestedSlopes = { slope1, slope2 };

    midiFundamental = -1.0f;
    detectedFundamental = -1.0f;
    pitchTracker.prepare (rate);
    harmonicBias.prepare (rate);

    prepareChainDelaysAndBuffers (chainSpec); // delay crossfades, switch crossfades, delay lines, work buffers

    // Lookahead window and fundamental history.
    maxLookaheadSamples = juce::jmax (1, (int) std::lround (0.1 * rate));
    f0History.assign ((size_t) maxLookaheadSamples + 8, -1.0f);
    f0HistoryWriteIndex = 0;
    lookaheadFundamental = -1.0f;

    lookaheadDelay.prepare (maxLookaheadSamples + 1, (int) channels);

    const int bands = juce::jlimit (1, 3, (int) parameterValues.get (ParameterValues::bands));
    const bool lookaheadAtStart = (int) parameterValues.get (ParameterValues::crossoverMode) != 1
                                  && readValue (parameterValues.harmonicLock) > 0.5f && bands >= 2
                                  && readValue (parameterValues.harmonicLookahead) > 0.5f;
    const int initialLookahead = lookaheadAtStart ? maxLookaheadSamples : 0;
    reportedLookaheadSamples = lookaheadTargetSamples = lookaheadCurrentSamples = initialLookahead;
    lookaheadFadeFrom = lookaheadFadeTo = initialLookahead;
    lookaheadFadePosition = 1.0f;

    // Impulse response: a factory impulse is installed here and plays from the first chunk; a
    // custom file is read by the asynchronous update that the sync asks for.
    loadedImpulseIndex.exchange (-1);
    syncGuitarImpulseResponse (true);
    guitarSection.prepare (chainSpec);

    reportLatencySynchronously = true;
    updateLatency();
    reportLatencySynchronously = false;

    analyserFifoIndex = 0;
    analyserDataReady.store (false, std::memory_order_release);
}

void KorvalithAudioProcessor::releaseResources()
{
    // Safe on an instance that was never prepared (a host scan): only existing oversamplers are reset.
    oversamplers.resetCurrentSet();
}

void KorvalithAudioProcessor::reset()
{
    midiFundamental = -1.0f;
    detectedFundamental = -1.0f;
    lookaheadFundamental = -1.0f;
    std::fill (f0History.begin(), f0History.end(), -1.0f);
    f0HistoryWriteIndex = 0;
    pitchTracker.reset();

    lookaheadDelay.reset();
    crossover.reset();
    linearPhaseCrossover.reset();
    harmonicFilterMemory.reset();
    resetChain(); // filters, switch crossfades, chain delay lines, band states, bypass and activity ramps
    guitarSection.reset();

    oversamplers.reset();

    analyserFifoIndex = 0;
}

//==============================================================================
double KorvalithAudioProcessor::getTailLengthSeconds() const
{
    const double rate = getSampleRate();
    if (rate <= 0.0)
        return 0.05;

    return (double) getLatencySamples() / rate + 8192.0 / rate + 0.05;
}

bool KorvalithAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessorEditor* KorvalithAudioProcessor::createEditor()
{
    return new KorvalithAudioProcessorEditor (*this);
}

//==============================================================================
bool KorvalithAudioProcessor::isGuitarSectionActive() const noexcept
{
    return parameterValues.get (ParameterValues::guitarOn) >= 0.5f
           && parameterValues.get (ParameterValues::guitarDrive) > 0.0f;
}

//==============================================================================
void KorvalithAudioProcessor::timerCallback()
{
    if (asyncUpdateRequested.load (std::memory_order_relaxed))
        handleAsyncUpdate();
}

void KorvalithAudioProcessor::handleAsyncUpdate()
{
    // Taken first: a request made while this runs leads to one more run.
    asyncUpdateRequested.exchange (false, std::memory_order_acquire);

    setLatencySamples (pendingLatencySamples.load());

    syncGuitarImpulseResponse (false);

    // Linear-phase kernels requested by the audio thread or a state restore; the audio thread
    // picks them up without waiting.
    linearPhaseCrossover.designRequestedKernels();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvalithAudioProcessor();
}
