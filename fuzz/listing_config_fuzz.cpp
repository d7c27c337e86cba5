// BRL.CFG as any file: read whole, each setting brought to the widths the
// box uses.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "listing/listing_config.h"

// The file must be written before the load: the first PutFile also makes the fuzz directory the
// current one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::PutFile(listing::kListingConfigName, data, size);
    listing::ListingConfig config;
    config.Path = "C:\\BBS\\DATA";
    listing::LoadListingConfig(config);
    for (const dos::Text* t : {&config.Path, &config.Dest, &config.Logo, &config.Color1,
                               &config.Color2, &config.Color3}) {
        if (t->size() > dos::Text::kMaxLength) __builtin_trap();
        // The fitted text must have exactly the width asked for, whether the setting is shorter or
        // longer: 78 gives 78 characters, while 0 and -1 give none.
        for (std::int16_t width : {-1, 0, 8, 78, 255})
            if (listing::FitText(*t, width, true).size() != (width < 0 ? 0u : std::size_t(width)))
                __builtin_trap();
    }
    return 0;
}
