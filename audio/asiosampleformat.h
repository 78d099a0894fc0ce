/*
 * Describes how a driver stores one sample and declares the conversions between such samples and
 * floats, with isFloat choosing the path.
 */
#pragma once

struct AsioSampleFormat
{
    int containerBits = 0;
    int shift = 0;
    bool byteSwap = false;
    bool isFloat = false;
};

bool asioSampleFormatOf(AsioSampleFormat &format, int asioType);
void asioToFloat(const AsioSampleFormat &format, const void *source, float *destination,
                 int frames);
void floatToAsio(const AsioSampleFormat &format, const float *source, void *destination,
                 int frames);
