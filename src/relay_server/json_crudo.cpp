/*
 * Checks JSON text in one forward pass, without allocating or building values. es_objeto_json runs
 * a Validador over the whole text, and respuesta_cruda first matches the fixed frame of an answer
 * and then runs the same check on the part inside. Each parsing step moves a shared cursor past
 * what it accepted; after a failure the cursor stays wherever it stopped, so a false must end the
 * whole check and nothing may be retried.
 */
#include "relay_server/json_crudo.h"

#include <cstring>

namespace tocalia::relay_server {

namespace {

// Holds pointers into the caller's text, which must outlive it, and serves for one check only,
// since the cursor and the depth are not reset.
class Validador {
public:
    explicit Validador(std::string_view t)
        : p_(t.data())
        , fin_(t.data() + t.size())
    {
    }
    bool objeto_entero()
    {
        espacios();
        // The brace is only looked at here; valor consumes it. Anything but spaces after the
        // closing brace makes the text invalid.
        if (p_ == fin_ || *p_ != '{' || !valor())
            return false;
        espacios();
        return p_ == fin_;
    }

private:
    void espacios()
    {
        while (p_ != fin_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    bool literal(const char* palabra)
    {
        const std::size_t n = std::strlen(palabra);
        // The remaining length is compared first, so memcmp cannot read past the end of a view
        // that has no terminator.
        if (static_cast<std::size_t>(fin_ - p_) < n || std::memcmp(p_, palabra, n) != 0)
            return false;
        p_ += n;
        return true;
    }
    bool valor()
    {
        espacios();
        if (p_ == fin_)
            return false;
        switch (*p_) {
        case '{':
            return compuesto('}', true);
        case '[':
            return compuesto(']', false);
        case '"':
            return cadena();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return numero();
        }
    }
    // An object (with "key": before each value) or an array.
    bool compuesto(char cierre, bool claves)
    {
        // Bounds the recursion between valor and compuesto, and so the stack that a hostile
        // nesting can use: the 64th open level passes, the 65th fails.
        if (++profundidad_ > 64)
            return false;
        ++p_;
        espacios();
        // Empty objects and arrays are accepted only here. After a comma the loop demands another
        // key or value, so [1,] fails when valor meets the bracket.
        if (p_ != fin_ && *p_ == cierre) {
            ++p_;
            --profundidad_;
            return true;
        }
        for (;;) {
            if (claves) {
                espacios();
                if (p_ == fin_ || *p_ != '"' || !cadena())
                    return false;
                espacios();
                if (p_ == fin_ || *p_ != ':')
                    return false;
                ++p_;
            }
            if (!valor())
                return false;
            espacios();
            if (p_ == fin_)
                return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != cierre)
                return false;
            ++p_;
            --profundidad_;
            return true;
        }
    }
    static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    bool cadena()
    {
        ++p_;
        while (p_ != fin_) {
            const auto c = static_cast<unsigned char>(*p_++);
            if (c == '"')
                return true;
            // Control characters must be escaped inside a string; a raw line break ends the check.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (p_ == fin_)
                    return false;
                // strchr also finds the terminator of its list, hence the separate test for a NUL
                // after the backslash.
                const char e = *p_++;
                if (e == 'u') {
                    if (fin_ - p_ < 4 || !hex(p_[0]) || !hex(p_[1]) || !hex(p_[2]) || !hex(p_[3]))
                        return false;
                    // Surrogates (pairs or not) go to the full parser, which judges them.
                    if ((p_[0] == 'd' || p_[0] == 'D') && std::strchr("89abcdefABCDEF", p_[1]))
                        return false;
                    p_ += 4;
                } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
                    return false;
                }
            } else if (c >= 0x80 && !utf8(c)) {
                return false;
            }
        }
        return false;
    }
    // The rest of a multi-byte UTF-8 sequence whose first byte was `c`.
    bool utf8(unsigned char c)
    {
        int resto = 0;
        unsigned char minimo = 0x80, maximo = 0xBF;  // limits of the second byte
        // C0, C1 and F5 to FF start no valid sequence. The narrowed second byte rules out overlong
        // forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4): ED A0 80 fails
        // because A0 is over 9F.
        if (c >= 0xC2 && c <= 0xDF) {
            resto = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            resto = 2;
            if (c == 0xE0)
                minimo = 0xA0;
            if (c == 0xED)
                maximo = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            resto = 3;
            if (c == 0xF0)
                minimo = 0x90;
            if (c == 0xF4)
                maximo = 0x8F;
        } else {
            return false;
        }
        for (int i = 0; i < resto; ++i) {
            if (p_ == fin_)
                return false;
            const auto b = static_cast<unsigned char>(*p_++);
            if (b < (i == 0 ? minimo : 0x80) || b > (i == 0 ? maximo : 0xBF))
                return false;
        }
        return true;
    }
    static bool digito(char c) { return c >= '0' && c <= '9'; }
    bool digitos()
    {
        const char* inicio = p_;
        while (p_ != fin_ && digito(*p_))
            ++p_;
        return p_ != inicio;
    }
    bool numero()
    {
        if (*p_ == '-')
            ++p_;
        if (p_ == fin_)
            return false;
        // A leading zero stands alone: in 012 the number ends after the 0, and the caller then
        // rejects the 1, which is neither a comma nor a closing mark.
        if (*p_ == '0')
            ++p_;
        else if (!digitos())
            return false;
        if (p_ != fin_ && *p_ == '.') {
            ++p_;
            if (!digitos())
                return false;
        }
        if (p_ != fin_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != fin_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digitos())
                return false;
        }
        return true;
    }

    const char* p_;
    const char* const fin_;
    int profundidad_ = 0;
};

}  // namespace

bool es_objeto_json(std::string_view texto)
{
    return Validador(texto).objeto_entero();
}

bool respuesta_cruda(std::string_view texto, long long& id, std::string_view& datos)
{
    constexpr std::string_view inicio = R"({"tipo":"respuesta","id":)";
    constexpr std::string_view medio = R"(,"datos":)";
    if (texto.substr(0, inicio.size()) != inicio || texto.empty() || texto.back() != '}')
        return false;
    std::size_t i = inicio.size();
    long long n = 0;
    const std::size_t primero = i;
    // At most 18 digits are taken, so n stays below 10^18 and cannot overflow. A 19th digit is
    // left where the "datos" key should be, and the match below fails.
    while (i < texto.size() && texto[i] >= '0' && texto[i] <= '9' && i - primero < 18)
        n = n * 10 + (texto[i++] - '0');
    if (i == primero || (texto[primero] == '0' && i - primero > 1) || texto.substr(i, medio.size()) != medio)
        return false;
    id = n;
    // Drops the outer closing brace. In {"tipo":"respuesta","id":7,"datos":{}} the digits end at
    // 26, datos starts at 35 and the size is 38, so its length is 38 - 35 - 1 = 2. The view points
    // into texto, and both outputs are already set even if the check below returns false.
    datos = texto.substr(i + medio.size(), texto.size() - (i + medio.size()) - 1);
    return es_objeto_json(datos);
}

}  // namespace tocalia::relay_server
