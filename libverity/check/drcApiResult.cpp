/*
 * Results get a unique name and are shared with g_edgeFiles, so callers must not delete them;
 * failed input loads set the Python error.
 */
#include "drcApiResult.h"

#include <string>

#include "drcApi.h"
#include "drcApiSupport.h"

drcEdgeFile* drcNewResult(efType kind)
{
    auto* result = new drcEdgeFile(uniqueName(), kind);
    g_edgeFiles.push_back(result);
    return result;
}

bool drcLoadInput(drcEdgeFile* file, geom_EdgeLayer& layer, const char* opName)
{
    if (file->load(&layer, false))
        return true;
    drcPyError(std::string("Load edgefile failed in ") + opName + "!");
    return false;
}
