#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "dsp/DelayCrossfade.h"
#include "dsp/GuitarImpulseSection.h"
#include "dsp/BandSaturator.h"
#include "dsp/LinearPhaseCrossover.h"
#include "dsp/LookaheadDelay.h"
#include "dsp/OversamplerSets.h"
#include "dsp/HarmonicBias.h"
#include "dsp/PitchTracker.h"
#include "dsp/ZeroLatencyCrossover.h"
#include "dsp/SwitchCrossfade.h"
#include "dsp/TwoChannelStateVariableFilter.h"

/** The one shared list of crossover slope names, in choice-index order. Thread-safe first use. */
const juce::StringArray& getSlopeChoiceNames();

/**
    The Korvalith plug-in instance: owns the parameter tree and every piece of the signal engine.

    Threads: construction, destruction, createEditor and handleAsyncUpdate run on the message
    thread; processBlock and everything it calls runs on the audio thread and never allocates,
    blocks or posts messages (it asks for message-thread work with requestAsyncUpdate); prepareToPlay,
    releaseResources, reset and the state calls run on whichever thread the host uses for them.
*/
class KorvalithAudioProcessor
    : public juce::AudioProcessor
    , public juce::AsyncUpdater
    , private juce::Timer
{
public:
    KorvalithAudioProcessor();
    ~KorvalithAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Korvalith"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The message-thread work: latency report, impulse-response sync, linear-phase kernel design.
        Takes every pending request, so any number of requests between two runs collapse into one. */
    void handleAsyncUpdate() override;

    /** Asks the message thread to run handleAsyncUpdate soon (within a timer period, 10 ms). Only
        sets an atomic flag: safe on the audio thread, never allocates, locks or posts a message.
        Other threads may instead call triggerAsyncUpdate. */
    void requestAsyncUpdate() noexcept { asyncUpdateRequested.store (true, std::memory_order_release); }
    /** True while a request waits for the next run of handleAsyncUpdate. */
    [[nodiscard]] bool isAsyncUpdateRequested() const noexcept { return asyncUpdateRequested.load(); }

    //==============================================================================
    /** Builds the 56 host parameters in host-index order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The oversampler of the current set serving a band (0-3) in a mode (1 IIR, 2+ FIR); null for mode 0 or before
     * preparation. */
    [[nodiscard]] BandOversampler* getOversampler (int band, int mode) const noexcept;
    /** "high_quality" rounded and clamped to 0 (Off), 1 (IIR 8x) or 2 (FIR 8x). */
    [[nodiscard]] int getOversamplingMode() const noexcept;
    /** True while the impulse-response section is on with a wet amount above 0. */
    [[nodiscard]] bool isGuitarSectionActive() const noexcept;
    /** The fundamental in use in Hz, chosen by "harmonic_source" from the MIDI, tracked and manual values. */
    [[nodiscard]] float getCurrentFundamental() const noexcept;
    /**
        The longest delay (samples) the guitar section's wet path may have: it always fits in the
        compensation lines beside any oversampling and linear-phase delay. Any thread after preparation.
    */
    [[nodiscard]] int getImpulseResponseLatencyLimit() const noexcept;

    /** Sizes and primes a compensation delay line (capacity 8703 samples). May allocate. */
    static void prepareDelayLine (const juce::dsp::ProcessSpec& spec,
                                  CompensationDelayLine& line,
                                  int initialDelay);

    static constexpr int kDelayLineCapacity = 8703;
    static constexpr int kMaxLatencySamples = kDelayLineCapacity - 1;
    static constexpr int kNumParameters = 56;

    /** The activity level the editor shows for a band envelope level v (>= 0): v / (v + 0.35). */
    [[nodiscard]] static float bandMeterLevelFromEnvelope (float v) noexcept { return v / (v + 0.35f); }

    //==============================================================================
    // Message-thread operations used by the editor.

    /** Stores the editor's band selection (1-4) and mirrors it into "selected_band_ui". */
    void setSelectedBandUi (int band);
    /** Replaces the whole state from a tree, migrating old dynamics values; false when the tree is not a state tree. */
    bool replaceStateWithMigration (const juce::ValueTree& newState);
    /** Writes a property of the state tree under the state lock (never from the audio thread). */
    void setStateProperty (const juce::Identifier& name, const juce::var& value);
    /** Reads a property of the state tree under the state lock; a void var when absent. */
    [[nodiscard]] juce::var getStateProperty (const juce::Identifier& name) const;

    /**
        Loads a user's impulse-response file (WAV, AIFF, FLAC, Ogg Vorbis; an absolute path) into
        the guitar section, records its path in "custom_ir_path" and selects "Custom". Before the
        first preparation the file is checked and recorded, and read once the processor is
        prepared. False, with nothing changed, when the file cannot be used. Message thread.
    */
    bool loadCustomImpulseResponse (const juce::String& path);

    /** The "guitar_ir" choice the installed impulse stands for (0, 1, 2), or -1 for none. */
    [[nodiscard]] int getLoadedImpulseIndex() const noexcept { return loadedImpulseIndex.load(); }
    /** The delay the impulse response adds (peak position plus the engine's latency), 0 to 8702 samples. */
    [[nodiscard]] int getImpulseResponseLatency() const noexcept;
    /** The guitar impulse-response section, for inspection. */
    [[nodiscard]] const GuitarImpulseSection& getGuitarSection() const noexcept { return guitarSection; }

    //==============================================================================
    // Prepared values (written only by prepareToPlay, except maxFrequency per block).
    [[nodiscard]] double getPreparedSampleRate() const noexcept
    {
        return preparedSampleRate.load (std::memory_order_relaxed);
    }
    [[nodiscard]] int getPreparedChannels() const noexcept { return preparedChannels; }
    [[nodiscard]] int getPreparedBlockSize() const noexcept { return preparedBlockSize; }
    [[nodiscard]] float getMaxFrequency() const noexcept { return maxFrequency.load (std::memory_order_relaxed); }
    [[nodiscard]] const std::array<float, 8>& getEnvelopeCoefficients() const noexcept { return envelopeCoefficients; }

    /** Fundamental-tracking state, exposed for inspection. */
    [[nodiscard]] float getMidiFundamental() const noexcept { return midiFundamental; }
    [[nodiscard]] float getDetectedFundamental() const noexcept { return detectedFundamental; }
    [[nodiscard]] const PitchTracker& getPitchTracker() const noexcept { return pitchTracker; }
    [[nodiscard]] const HarmonicBias& getHarmonicBias() const noexcept { return harmonicBias; }
    [[nodiscard]] float getLookaheadFundamental() const noexcept { return lookaheadFundamental; }
    [[nodiscard]] int getMaxLookaheadSamples() const noexcept { return maxLookaheadSamples; }
    [[nodiscard]] int getReportedLookaheadSamples() const noexcept { return reportedLookaheadSamples; }
    [[nodiscard]] int getLookaheadCurrentSamples() const noexcept { return lookaheadCurrentSamples; }
    [[nodiscard]] float getLookaheadFadePosition() const noexcept { return lookaheadFadePosition; }
    [[nodiscard]] const std::vector<float>& getFundamentalHistory() const noexcept { return f0History; }
    [[nodiscard]] int getChainLatencySamples() const noexcept { return chainLatencySamples; }
    [[nodiscard]] int getOversamplingLatencySamples() const noexcept { return oversamplingLatencySamples; }
    [[nodiscard]] int getActiveOversamplingMode() const noexcept { return activeOversamplingMode; }
    [[nodiscard]] bool isOversamplingCrossfadeActive() const noexcept { return oversamplingCrossfade.active; }
    [[nodiscard]] const ZeroLatencyCrossover& getCrossover() const noexcept { return crossover; }
    [[nodiscard]] bool isCrossoverModeCrossfadeActive() const noexcept { return crossoverModeCrossfade.active; }
    [[nodiscard]] float getCrossoverModeCrossfadePosition() const noexcept { return crossoverModeCrossfade.position; }
    [[nodiscard]] const LinearPhaseCrossover& getLinearPhaseCrossover() const noexcept { return linearPhaseCrossover; }
    [[nodiscard]] bool isLinearPhaseRedesignPending() const noexcept
    {
        return linearPhaseCrossover.isRedesignRequested();
    }
    [[nodiscard]] std::array<float, 2> getRequestedSplits() const noexcept
    {
        return linearPhaseCrossover.getRequestedSplits();
    }

    //==============================================================================
    /** The parameter tree; the editor binds its controls to it. */
    juce::AudioProcessorValueTreeState valueTreeState;

    /** Per-band activity levels 0-1 for the editor (audio thread writes, relaxed). */
    std::array<std::atomic<float>, 4> bandMeterLevels {};
    /** Split frequencies in use in Hz; below 20 means no valid split (audio thread writes, relaxed). */
    std::array<std::atomic<float>, 3> currentSplitFrequencies {};

    /** Spectrum feed: mono output FIFO, the published block and its ready flag. */
    static constexpr int kAnalyserFifoSize = 8192;
    static constexpr int kAnalyserHop = 1024;
    std::array<float, kAnalyserFifoSize> analyserFifo {};
    std::array<float, 2 * kAnalyserFifoSize> analyserData {};
    int analyserFifoIndex = 0;
    std::atomic<bool> analyserDataReady { false };

    /** The band the editor shows and solo keeps, 1-4 (message thread writes, relaxed). */
    std::atomic<int> selectedBand { 1 };

private:
    //==============================================================================
    /** Live parameter values the engine reads; filled once by the constructor. */
    struct ParameterValues
    {
        std::atomic<float>* trimIn = nullptr;
        std::atomic<float>* trimOut = nullptr;
        std::atomic<float>* hpfFreq = nullptr;
        std::atomic<float>* lpfFreq = nullptr;
        std::atomic<float>* cross1 = nullptr;
        std::atomic<float>* cross2 = nullptr;
        std::atomic<float>* slope1 = nullptr;
        std::atomic<float>* slope2 = nullptr;
        std::atomic<float>* harmonicLock = nullptr;
        std::atomic<float>* harmonicSource = nullptr;
        std::atomic<float>* harmonicF0 = nullptr;
        std::atomic<float>* harmonicBias = nullptr;
        std::atomic<float>* harmonicLookahead = nullptr;
        std::atomic<float>* harmonicConfidence = nullptr;
        std::atomic<float>* harmonicPitchCount = nullptr;
        std::atomic<float>* harmonicOctaveLock = nullptr;
        std::atomic<float>* harmonicPreattack = nullptr;

        enum Index
        {
            drive = 0,
            mode = 4,
            mix = 8,
            dynamics = 12,
            bypass = 16,
            bands = 20,
            crossoverMode,
            highQuality,
            solo,
            selectedBand,
            globalBypass,
            filtersOn,
            satOn,
            guitarIr,
            guitarOn,
            guitarDrive,
            guitarLevel,
            tableSize
        };
        std::array<std::atomic<float>*, tableSize> table {};

        [[nodiscard]] float get (int index) const noexcept
        {
            return table[(size_t) index]->load (std::memory_order_relaxed);
        }
        [[nodiscard]] float band (int family, int bandIndex) const noexcept { return get (family + bandIndex); }
    };

    void cacheParameterPointers();

    /** Message thread: runs handleAsyncUpdate when the audio thread has asked for it. */
    void timerCallback() override;

    static float readValue (const std::atomic<float>* value) noexcept
    {
        return value->load (std::memory_order_relaxed);
    }

    // Block entry
    void processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed);
    void handleMidiNoteOns (const juce::MidiBuffer& midi) noexcept;
    void runPitchDetection (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void updateFundamentalHistory (int numSamples) noexcept;
    void updateLookaheadTarget() noexcept;
    void processLookaheadDelay (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    [[nodiscard]] int lookaheadMsToSamples (float ms) const noexcept;
    [[nodiscard]] double rateOrDefault() const noexcept;

    // Split targets (crossover frequencies and harmonic flags for the block)
    void updateCrossoverFrequencies (int crossoverMode, int numChannels, int numSamples) noexcept;
    void switchCrossoverMode (int oldMode, int newMode) noexcept;
    /** Copies each band's saturator records onto its fade-out copies (start of a path switch). */
    void copyBandStatesToFadeOut() noexcept;
    /** Swaps each current oversampler with its fade-out twin, resetting the one that becomes current when asked. */
    void swapOversamplerSets (bool resetNewCurrent) noexcept;
    [[nodiscard]] bool isHarmonicSplitEngaged (int index) const noexcept
    {
        return crossover.isHarmonicSplitEngaged (index);
    }

    // Per-chunk chain
    void processChunk (juce::AudioBuffer<float>& chunk, int numSamples) noexcept;
    void pushBlockToAnalyser (const juce::AudioBuffer<float>& chunk, int numChannels, int numSamples) noexcept;
    static void applyRampedMix (juce::AudioBuffer<float>& target, const juce::AudioBuffer<float>& reference,
                                int numChannels, int numSamples, float startGain, float endGain) noexcept;
    static void applyRampedCrossfade (juce::AudioBuffer<float>& target, const juce::AudioBuffer<float>& other,
                                      int numChannels, int numSamples, float startGain, float endGain) noexcept;
    /** Clears every signal state that a non-finite value may have reached (filters, delay lines,
        oversamplers, band and bias states). Audio thread; never allocates. */
    void recoverFromNonFiniteInput() noexcept;
    void guardOutputAndFeedAnalyser (juce::AudioBuffer<float>& chunk, int numChannels, int numSamples) noexcept;

    /** One band's settings for a chunk, as read from its parameters. */
    struct BandSettings
    {
        float drive = 0.0f, mix = 0.0f, dynamics = 0.0f;
        int mode = 0;
        bool active = false;
    };

    void processFullPath (juce::AudioBuffer<float>& chunk, int numChannels, int numSamples, int bands,
                          int crossoverMode, int oversamplingMode, const std::array<BandSettings, 4>& settings,
                          bool solo, int soloBand, float gainOut0, float gainOut1) noexcept;
    void processGuitarOnlyPath (juce::AudioBuffer<float>& chunk, int numChannels, int numSamples, int bands,
                                int crossoverMode, float gainOut0, float gainOut1) noexcept;
    void processIdlePath (juce::AudioBuffer<float>& chunk, int numChannels, int numSamples, int bands,
                          int crossoverMode, float gainOut0, float gainOut1) noexcept;
    void runSplitStep (const juce::AudioBuffer<float>& chunk, int numChannels, int numSamples, int bands,
                       int crossoverMode) noexcept;
    void runStateUpkeep (const juce::AudioBuffer<float>& chunk, int numChannels, int numSamples, int bands,
                         int crossoverMode) noexcept;
    void quietAllBands (int numSamples) noexcept;
    [[nodiscard]] bool sumBands (juce::AudioBuffer<float>& chunk, int numChannels, int numSamples, int bands,
                                 int crossoverMode, bool solo, int soloBand) noexcept;
    [[nodiscard]] BandOversampler* getFadeOutOversampler (int band, int mode) const noexcept;
    void prepareChainRamps (double rate);
    void prepareChainDelaysAndBuffers (const juce::dsp::ProcessSpec& spec);
    void resetChain() noexcept;

    // Input filter section
    void processInputFilters (juce::AudioBuffer<float>& chunk, int numChannels, int numSamples) noexcept;
    void updateInputFilterTargets() noexcept;
    void prepareInputFilters (const juce::dsp::ProcessSpec& spec);
    void resetInputFilters() noexcept;

    // Delay compensation
    void setChainLatency (int samples) noexcept;
    /** The delay of the old-path band lines while a crossfade's old path runs in this oversampling mode. */
    [[nodiscard]] int getOldPathBandDelay (int oversamplingMode) const noexcept;
    void finishDryDelayCrossfade() noexcept;

    // The chain's calls into its engine pieces: the crossovers, the band saturation, the guitar
    // section and the harmonic bias.
    void processCrossover (const juce::AudioBuffer<float>& chunk, int numSamples, int numChannels, int bands,
                           int crossoverMode, bool advanceSmoothers, bool fullTune) noexcept;
    void processAllpassCompensation (juce::AudioBuffer<float>& band, int bandIndex, int numSamples, int numChannels,
                                     int bands, bool fadeOutSets, float split2Before, float split2After,
                                     float split3Before, float split3After) noexcept;
    [[nodiscard]] float getSplitPolarity (int split, bool fadeOutSets) const noexcept;
    /** With owedTone on the main path, leaves a "Warm Tape" tone stage to the caller (returns true). */
    bool processBandSaturation (juce::AudioBuffer<float>& band, int numSamples, int bandIndex, float drive, int mode,
                                float mix, float dynamics, int oversamplingMode, bool fadeOutPath,
                                BandOversampler* fadeOutOversampler, WarmToneBand* owedTone = nullptr) noexcept;
    void clearBandSaturatorStates (int bandIndex) noexcept;
    void resetHarmonicFilterMemory() noexcept;
    [[nodiscard]] float getBandEnvelopeLevel (int bandIndex) const noexcept;
    /** Delay of the linear-phase crossover's bands (half its longer kernel), in samples; 0 while unused. */
    [[nodiscard]] int getLinearPhaseLatency() const noexcept;
    void processGuitarSection (juce::AudioBuffer<float>& chunk, int numSamples) noexcept;
    void applyHarmonicBias (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels) noexcept;
    void resetHarmonicBias() noexcept;

    // Oversampling mode changes
    /** Brings the chain to the "high_quality" mode at the start of a chunk: at once before the first
        chunk or during a crossover-mode crossfade, else by a crossfade. */
    void updateOversamplingMode() noexcept;
    void switchOversamplingMode (int oldMode, int newMode) noexcept;

    // Guitar impulse response (message and set-up threads, except processGuitarSection)
    void syncGuitarImpulseResponse (bool deferCustomFile);
    void loadBuiltInImpulseResponse (int index);
    void installImpulseResponse (const float* samples, int count, double impulseRate, float gain);

    // Latency
    void setPendingLatency (int samples) noexcept;
    void updateLatency() noexcept;

    //==============================================================================
    ParameterValues parameterValues;

    // Input filter section: high-pass and low-pass on the trimmed input
    TwoChannelStateVariableFilter<double> highPassFilter;
    TwoChannelStateVariableFilter<float> lowPassFilter;
    juce::SmoothedValue<float> filtersOnRamp;
    bool filtersWereAudible = false;
    juce::AudioBuffer<float> unfilteredBuffer;
    juce::SmoothedValue<float> highPassLogCutoff; // ln Hz
    juce::SmoothedValue<float> lowPassLogCutoff;  // ln Hz
    juce::SmoothedValue<float> lowPassOnRamp;
    bool lowPassWasInUse = false;
    juce::AudioBuffer<float> preLowPassBuffer;
    float lastHighPassCutoff = -1.0f;
    float lastLowPassCutoff = -1.0f;

    // Old-path side of the switch crossfades, and the crossfades
    std::array<juce::AudioBuffer<float>, 4> fadeOutBandBuffers;
    std::array<CompensationDelayLine, 4> fadeOutBandDelayLines;

    /** The zero-latency band splitter: its filter sets, split smoothers and harmonic flags. */
    ZeroLatencyCrossover crossover;
    /** The slope-change crossfade lives with the crossover's filter sets. */
    SwitchCrossfade& slopeCrossfade { crossover.getSlopeCrossfade() };
    SwitchCrossfade crossoverModeCrossfade;
    SwitchCrossfade oversamplingCrossfade;

    /** The linear-phase band splitter with its kernel hand-off. */
    LinearPhaseCrossover linearPhaseCrossover;

    // Compensation delay lines of the chain
    std::array<CompensationDelayLine, 4> bandDelayLines;
    CompensationDelayLine bypassDryDelay;
    CompensationDelayLine chainDryDelay;
    CompensationDelayLine alignedInputDelay;

    /** Oversampling mode the chain runs in; -1 until the first preparation. */
    int activeOversamplingMode = -1;

    // Block-entry: fundamental sources, history and lookahead delay
    LookaheadDelay lookaheadDelay;
    float midiFundamental = -1.0f;
    float detectedFundamental = -1.0f;
    PitchTracker pitchTracker;
    /** The phase-locked octave added at the end of the chain. */
    HarmonicBias harmonicBias;

    /** The sixteen band oversamplers: current set and fade-out set, IIR and FIR per band. */
    OversamplerSets oversamplers;

    /** One saturator per band; the fifth serves no band and lends its activity ramp and flag to
        the guitar section. */
    std::array<BandSaturator, 5> bandSaturators;
    /** Per-band records of the old path while a switch crossfade runs. */
    std::array<SaturatorState, 4> fadeOutStates;
    std::array<ToneNoiseChannels, 4> fadeOutTone;
    std::array<ToneNoiseChannels, 4> fadeOutNoise;
    /** Coefficients of the harmonic post-filters shared by the bands while split 1 follows the fundamental. */
    HarmonicFilterMemory harmonicFilterMemory;

    std::array<juce::AudioBuffer<float>, 4> bandBuffers;
    juce::SmoothedValue<float> guitarSectionRamp;

    // Latency inputs recorded by the last latency update (-1 until then)
    int lastLatencySatOn = -1;
    int lastLatencyGuitarSamples = -1;
    int lastLatencyImpulseSamples = -1;

    // Work buffers of the chain
    juce::AudioBuffer<float> bypassDryBuffer;
    juce::AudioBuffer<float> chainDryBuffer;
    juce::AudioBuffer<float> alignedInputBuffer;
    /** Per band, so that every band's dry signal waits for its mix after all bands are saturated. */
    std::array<juce::AudioBuffer<float>, 4> bandDryBuffers;
    juce::AudioBuffer<float> fadeOutDryBuffer;

    juce::SmoothedValue<float> trimInRamp;
    juce::SmoothedValue<float> trimOutRamp;
    juce::SmoothedValue<float> globalBypassRamp;
    juce::SmoothedValue<float> chainActiveRamp;

    // Prepared values
    int preparedChannels = 0;
    int preparedBlockSize = 0;
    std::atomic<double> preparedSampleRate { 0.0 };
    std::atomic<float> maxFrequency { 20000.0f };

    int oversamplingLatencySamples = 0;
    int targetChainLatencySamples = 0;

    // Split-target bookkeeping and the linear-phase redesign request
    int lastSeenBandCount = -1;
    int lastCrossoverMode = -1;
    int lastLatencyCrossoverMode = -1;
    int lastLatencyOversamplingMode = -1;
    std::array<float, 2> lastRequestedSplits { -1.0f, -1.0f };
    std::array<int, 2> lastRequestedSlopes { -1, -1 };

    // Lookahead group
    int maxLookaheadSamples = 1;
    int lookaheadTargetSamples = 0;
    int lookaheadCurrentSamples = 0;
    int lookaheadFadeFrom = 0;
    int lookaheadFadeTo = 0;
    float lookaheadFadePosition = 1.0f;
    int reportedLookaheadSamples = 0;

    std::vector<float> f0History;
    int f0HistoryWriteIndex = 0;
    float lookaheadFundamental = -1.0f;

    int chainLatencySamples = 0;

    /** Dry path (0), band alignment (1), guitar dry path (2), linear-phase alignment (3-5). */
    std::array<DelayCrossfade, 6> delayCrossfades;

    bool reportLatencySynchronously = false;
    /** Set by requestAsyncUpdate, taken by handleAsyncUpdate. */
    std::atomic<bool> asyncUpdateRequested { false };
    std::atomic<int> pendingLatencySamples { 0 };

    std::array<float, 8> envelopeCoefficients {};

    /** Index of the installed impulse response; -1 forces the next sync to load one. */
    std::atomic<int> loadedImpulseIndex { -1 };
    /** The guitar impulse-response section: convolution engine, dry alignment, level ramp. */
    GuitarImpulseSection guitarSection;
    /** Path of the installed custom impulse; empty otherwise. Guarded by impulseLoadLock. */
    juce::String loadedImpulsePath;
    /** Serialises impulse loads and syncs (editor, asynchronous update, preparation); never
        taken on the audio thread. */
    juce::CriticalSection impulseLoadLock;

    /** Set while the host's own bypass is engaged; drives the same crossfade as "global_bypass". */
    bool hostBypassEngaged = false;

    /** Guards the state tree's properties, copyState and replaceState; never taken on the audio thread. */
    mutable juce::CriticalSection stateLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvalithAudioProcessor)
};
