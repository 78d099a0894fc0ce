#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <memory>

// The Blowfish block cipher (16 rounds), encryption only. The key is never kept: only the
// subkeys and substitution boxes derived from it.
class HxBlowfish
{
public:
    static constexpr int Rounds = 16;

    // All bytes of key are used, cycling; a NUL-terminated text converts up to its NUL.
    // An empty key leaves the initial tables unkeyed.
    explicit HxBlowfish(const QByteArray &key);
    ~HxBlowfish();

    HxBlowfish(const HxBlowfish &) = delete;
    HxBlowfish &operator=(const HxBlowfish &) = delete;

    // Encrypts the 64-bit block (left, right) in place.
    void encryptBlock(std::uint32_t *left, std::uint32_t *right) const;

private:
    std::uint32_t f(std::uint32_t x) const;

    std::unique_ptr<std::array<std::uint32_t, Rounds + 2>> m_p;
    std::unique_ptr<std::array<std::array<std::uint32_t, 256>, 4>> m_s;
};
