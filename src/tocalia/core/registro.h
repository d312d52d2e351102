// The live helpers of one kind, each under the object it was made for, newest
// last: how the administration finds the helper made beside the one engine
// (its remote side, its self-update) without the engine holding it. A helper
// puts itself in when made and takes itself out when destroyed. GUI thread.
#pragma once

#include <iterator>
#include <utility>
#include <vector>

namespace tocalia {

template <class Ayudante, class Duenio> class Registro {
public:
    void poner(Ayudante* ayudante, const Duenio& duenio) { vivos_.emplace_back(ayudante, &duenio); }
    void quitar(const Ayudante* ayudante)
    {
        std::erase_if(vivos_, [ayudante](const auto& v) { return v.first == ayudante; });
    }
    // The newest helper made for `duenio`, or null.
    Ayudante* de(const Duenio& duenio) const
    {
        for (auto it = vivos_.rbegin(); it != vivos_.rend(); ++it)
            if (it->second == &duenio)
                return it->first;
        return nullptr;
    }

private:
    std::vector<std::pair<Ayudante*, const Duenio*>> vivos_;
};

}  // namespace tocalia
