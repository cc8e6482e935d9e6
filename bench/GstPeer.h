// The GStreamer peer of the media benchmarks: a launch line parsed into a
// pipeline, and a pipeline run to its end. Include only where the bench
// builds with GStreamer (FV_HAVE_GSTREAMER).
#pragma once

#include <gst/gst.h>

#include <stdexcept>
#include <string>

namespace fvbench {

// The pipeline of a launch line; GStreamer's message as the error when the
// line does not parse.
inline GstElement* GstParse(const std::string& text) {
  GError* err = nullptr;
  GstElement* pipe = gst_parse_launch(text.c_str(), &err);
  if (err) {
    const std::string message = err->message;
    g_error_free(err);
    if (pipe)
      gst_object_unref(pipe);
    throw std::runtime_error(message);
  }
  if (!pipe)
    throw std::runtime_error("no pipeline made of: " + text);
  return pipe;
}

// Plays the pipeline until its end of stream or an error and stops it (the
// caller still holds it); whether it reached the end.
inline bool GstPlayToEnd(GstElement* pipe) {
  GstBus* bus = gst_element_get_bus(pipe);
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  GstMessage* msg =
      gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg)
    gst_message_unref(msg);
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(bus);
  return ok;
}

}  // namespace fvbench
