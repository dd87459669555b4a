#pragma once
// The administration's digests: the same functions as the system's, so stored passwords stay
// comparable by the one SifreDogrula.
#include "sistem/kok/helpers.hpp"

namespace kullanicilar {
using kok::EpostaOnayKoduFonksiyonu;
using kok::ParolaSifrele;
}  // namespace kullanicilar
