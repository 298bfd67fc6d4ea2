/*
 * Deletes its layer only while it owns it; after takeOutput() the pointer stays set, so linkNet()
 * still writes to the layer the caller now owns.
 */
#include "drcShapeOutput.h"

#include "geom_EdgeLayer.h"
#include "geom_Net.h"

drcShapeOutput::drcShapeOutput() : m_output(new geom_EdgeLayer(-1, 4096, nullptr)) {}

drcShapeOutput::~drcShapeOutput()
{
    if (m_owned)
        delete m_output;
}

geom_EdgeLayer* drcShapeOutput::takeOutput()
{
    m_owned = false;
    return m_output;
}

void drcShapeOutput::linkNet(geom_Net* net, unsigned part)
{
    if (!net)
        return;
    m_output->addPartToNet(int(part), net);
    net->addPart(int(part));
}

