#include "setup/global_setup.h"

#include "setup/string_table.h"
#include "setup/version.h"

namespace ondula {
namespace {

constexpr uint64_t GlobalDataSize = 8;  // one word: the table reference

}  // namespace

int32_t GlobalSetup(CallContext *context, CallResult *result)
{
    const void *table = &OndulaStringTable;
    int32_t err = context->load_string_table(&table, StringTableGroup);
    Handle global = nullptr;
    if (err == ErrNone) {
        global = context->services->new_handle(GlobalDataSize);
        if (global == nullptr)
            err = ErrOutOfMemory;
    }
    if (err != ErrNone) {
        if (table != nullptr)
            context->release_string_table(&table);
        result->flags |= OutFlagShowMessage;
        context->services->copy_text(result->message, MessageSize,
                                     "Ondula could not be initialized.");
        return err;
    }

    // The word is written through the handle's first word, without locking.
    *static_cast<const void **>(*global) = table;
    result->global_data = global;
    context->global_data = global;
    result->flags |= OndulaCapabilityFlags;
    result->version = OndulaVersionWord;
    return ErrNone;
}

int32_t GlobalRelease(CallContext *context, CallResult *result)
{
    // A host may release after a failed setup: then there is nothing to
    // free, and no handle to read the table from.
    if (context->global_data != nullptr && *context->global_data != nullptr) {
        const void *table = *static_cast<const void **>(*context->global_data);
        context->release_string_table(&table);
        if (result->global_data != nullptr && *result->global_data != nullptr)
            *static_cast<const void **>(*result->global_data) = nullptr;
        context->services->dispose_handle(context->global_data);
    }
    result->global_data = nullptr;
    context->global_data = nullptr;
    return ErrNone;
}

int32_t About(CallContext *context, CallResult *result)
{
    const int32_t version[2] = {OndulaAboutMajor, OndulaAboutMinor};
    context->services->format_text(result->message, MessageSize, GetString(context, StringAbout), 2,
                                   version);
    return ErrNone;
}

}  // namespace ondula
