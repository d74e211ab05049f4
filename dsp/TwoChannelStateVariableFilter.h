#pragma once

#include <juce_dsp/juce_dsp.h>

#include <emmintrin.h>

#include <array>
#include <type_traits>

/**
    A state-variable (topology-preserving) low-pass or high-pass for one or two channels, in
    single (float) or double precision.

    Its arithmetic is that of juce::dsp::StateVariableTPTFilter<SampleType>, operation for
    operation, so it gives the same samples; the two channels run side by side in the lanes of one
    SSE2 register, and the state lives here as plain data (nothing allocates, copies are cheap).
    Unlike the framework section, processing does not snap small states to zero by itself: call
    snapToZero() where the framework section would have done it.

    Everything runs on the audio thread; nothing allocates.
*/
template<typename SampleType>
class TwoChannelStateVariableFilter
{
    static_assert (std::is_same_v<SampleType, float> || std::is_same_v<SampleType, double>);

public:
    enum class Type
    {
        lowpass,
        highpass
    };

    void setType (Type newType) noexcept { type = newType; }

    /** Sets the sample rate in Hz and recomputes the coefficients. */
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        update();
    }

    /** Cutoff in Hz, below half the rate. */
    void setCutoffFrequency (SampleType newCutoff) noexcept
    {
        cutoff = newCutoff;
        update();
    }

    /** Resonance (Q); 1 / sqrt 2 is Butterworth. */
    void setResonance (SampleType newResonance) noexcept
    {
        resonance = newResonance;
        update();
    }

    /** Clears both channels' states. */
    void reset() noexcept
    {
        s1 = {};
        s2 = {};
    }

    /** Clears one channel's states. */
    void reset (int channel) noexcept
    {
        s1[(size_t) channel] = 0;
        s2[(size_t) channel] = 0;
    }

    /** Sets states within 1e-8 of zero to zero, as the framework section does after each block. */
    void snapToZero() noexcept
    {
        for (auto* v : { &s1, &s2 })
            for (auto& element : *v)
                if (! (element < -1.0e-8f || element > 1.0e-8f))
                    element = 0;
    }

    /** Filters one sample of one channel (0 or 1). */
    SampleType processSample (int channel, SampleType x) noexcept
    {
        auto& ls1 = s1[(size_t) channel];
        auto& ls2 = s2[(size_t) channel];

        const auto yHP = h * (x - ls1 * gPlusR2 - ls2);
        const auto yBP = yHP * g + ls1;
        ls1 = yHP * g + yBP;
        const auto yLP = yBP * g + ls2;
        ls2 = yBP * g + yLP;
        return type == Type::highpass ? yHP : yLP;
    }

    /** Filters numSamples of numChannels (1 or 2) float channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (numChannels >= 2)
            processStereo (channels[0], channels[1], numSamples);
        else if (numChannels == 1)
            for (int i = 0; i < numSamples; ++i)
                channels[0][i] = (float) processSample (0, (SampleType) channels[0][i]);
    }

private:
    void update() noexcept
    {
        // The framework section's expressions with its types, so every coefficient rounds alike.
        g = static_cast<SampleType> (std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate));
        R2 = static_cast<SampleType> (1.0 / resonance);
        h = static_cast<SampleType> (1.0 / (1.0 + R2 * g + g * g));
        gPlusR2 = g + R2;
    }

    void processStereo (float* left, float* right, int numSamples) noexcept
    {
        if constexpr (std::is_same_v<SampleType, double>)
        {
            const auto vg = _mm_set1_pd (g), vh = _mm_set1_pd (h), vgR2 = _mm_set1_pd (gPlusR2);
            auto vs1 = _mm_set_pd (s1[1], s1[0]);
            auto vs2 = _mm_set_pd (s2[1], s2[0]);
            const bool highPass = type == Type::highpass;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = _mm_cvtps_pd (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f));
                const auto yHP = _mm_mul_pd (vh, _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (vs1, vgR2)), vs2));
                const auto yBP = _mm_add_pd (_mm_mul_pd (yHP, vg), vs1);
                vs1 = _mm_add_pd (_mm_mul_pd (yHP, vg), yBP);
                const auto yLP = _mm_add_pd (_mm_mul_pd (yBP, vg), vs2);
                vs2 = _mm_add_pd (_mm_mul_pd (yBP, vg), yLP);

                const auto y = _mm_cvtpd_ps (highPass ? yHP : yLP);
                _mm_store_ss (left + i, y);
                _mm_store_ss (right + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
            }

            _mm_storel_pd (&s1[0], vs1);
            _mm_storeh_pd (&s1[1], vs1);
            _mm_storel_pd (&s2[0], vs2);
            _mm_storeh_pd (&s2[1], vs2);
        }
        else
        {
            const auto vg = _mm_set1_ps (g), vh = _mm_set1_ps (h), vgR2 = _mm_set1_ps (gPlusR2);
            auto vs1 = _mm_setr_ps (s1[0], s1[1], 0.0f, 0.0f);
            auto vs2 = _mm_setr_ps (s2[0], s2[1], 0.0f, 0.0f);
            const bool highPass = type == Type::highpass;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);
                const auto yHP = _mm_mul_ps (vh, _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (vs1, vgR2)), vs2));
                const auto yBP = _mm_add_ps (_mm_mul_ps (yHP, vg), vs1);
                vs1 = _mm_add_ps (_mm_mul_ps (yHP, vg), yBP);
                const auto yLP = _mm_add_ps (_mm_mul_ps (yBP, vg), vs2);
                vs2 = _mm_add_ps (_mm_mul_ps (yBP, vg), yLP);

                const auto y = highPass ? yHP : yLP;
                _mm_store_ss (left + i, y);
                _mm_store_ss (right + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
            }

            alignas (16) float lanes[4];
            _mm_store_ps (lanes, vs1);
            s1 = { lanes[0], lanes[1] };
            _mm_store_ps (lanes, vs2);
            s2 = { lanes[0], lanes[1] };
        }
    }

    std::array<SampleType, 2> s1 {}, s2 {};
    SampleType g = 0, h = 1, R2 = 0, gPlusR2 = 0;
    double sampleRate = 44100.0;
    SampleType cutoff = static_cast<SampleType> (1000.0);
    SampleType resonance = static_cast<SampleType> (1.0 / std::sqrt (2.0));
    Type type = Type::lowpass;
};
