// The model converter on arbitrary bytes: reading, converting, validating and
// summarising a file either succeeds or ends in the converter's own error with
// a message; anything else (a crash, a stray exception, a huge allocation) is a
// fault.
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "nn/Model.h"
#include "tools/convert/ConvertError.h"
#include "tools/convert/ModelConverter.h"
#include "tools/convert/ModelSource.h"
#include "tools/convert/ModelSummary.h"
#include "tools/tflite/FlatBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const fxtool::ConvertedModel model = fxtool::convertModelFile({data, size});
        if (!fx::validateModel(model.desc())) std::abort();  // convertModelFile promised a valid model
        std::ostringstream text;
        fxtool::printSummary(model, text);
        fxtool::writeModelSource(model, "kFuzzModel", "fuzz.tflite", text);
    } catch (const fxtool::FormatError& e) {
        if (!*e.what()) std::abort();
    } catch (const fxtool::ConvertError& e) {
        if (!*e.what()) std::abort();
    }
    return 0;
}
