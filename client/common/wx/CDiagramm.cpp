/*
 * Implements the chart window. It passes values and names on to the ChartLogic it shows (its own,
 * or the one set by ShowChart), lays that chart out on each size and paints the layout through a
 * memory DC. All windows draw with one shared set of pens, brushes and fonts built from the global
 * colour table. A weak pointer keeps that set alive only while some window holds it. After the
 * round or row chart is painted, the area outside the window's shape is filled with the parent's
 * background, and mouse input there is handed to the parent.
 */
#include "client/common/wx/CDiagramm.h"

#include "client/common/wx/CMemDC.h"
#include "client/common/wx/wx_conversions.h"
#include "platform/profile.h"

#include <wx/dcclient.h>
#include <wx/toplevel.h>

#include <cmath>
#include <numbers>

namespace {

using client::ChartGauge;

using client::ToWxColour;
using client::ToWxPoint;
using client::ToWxRect;


// A pie in the ellipse of `box`, counter-clockwise from the ray towards
// `from` to the ray towards `to`, filled with the brush and outlined (arc
// and both radii) with the pen. Equal directions give the whole ellipse.
// wx takes the arc's ends as angles of the ellipse's parameter, so each
// point's direction is turned into that angle.
void DrawPie(wxDC& dc, const wxRect& box, client::Point from, client::Point to) {
  const double cx = box.x + box.width / 2.0, cy = box.y + box.height / 2.0;
  const double a = box.width / 2.0, b = box.height / 2.0;
  if (a <= 0 || b <= 0) return;
  // Dividing each offset by its semi-axis maps the ellipse onto a unit circle, where a direction's
  // angle equals the ellipse parameter. y is negated because window y grows downwards while wx
  // angles run counter-clockwise. For a box at (0,0) of 160 x 94, the point (80,0) gives
  // atan2(1,0), that is 90°.
  auto parameter = [&](client::Point p) { return std::atan2(-(p.y - cy) / b, (p.x - cx) / a); };
  const double t_from = parameter(from), t_to = parameter(to);
  const double from_deg = t_from * 180 / std::numbers::pi, to_deg = t_to * 180 / std::numbers::pi;
  dc.DrawEllipticArc(box.x, box.y, box.width, box.height, from_deg, to_deg);
  // With equal ends no radii are drawn, so the whole ellipse has no line to its centre.
  if (from_deg != to_deg) {
    const wxPoint centre(static_cast<int>(std::lround(cx)), static_cast<int>(std::lround(cy)));
    // The radii end on the ellipse at the parameter angle, which need not be the given point
    // itself.
    for (double t : {t_from, t_to})
      dc.DrawLine(centre, wxPoint(static_cast<int>(std::lround(cx + a * std::cos(t))),
                                  static_cast<int>(std::lround(cy - b * std::sin(t)))));
  }
}

// Text aligned in its rectangle and cut off at its edges.
void DrawClipped(wxDC& dc, const std::wstring& text, const wxRect& rect, int alignment) {
  if (text.empty() || rect.IsEmpty()) return;
  // The clip keeps text wider than its rectangle from spilling into neighbouring sectors or cells.
  dc.SetClippingRegion(rect);
  dc.DrawLabel(wxString(text), rect, alignment);
  dc.DestroyClippingRegion();
}

}  // namespace

CDiagramm::CDiagramm(std::wstring path, std::string color_scheme_folder, client::ColorRef main_frame_color,
                     const platform::profile& profile)
    : m_chart(std::move(path)), m_shown(&m_chart), m_folder(std::move(color_scheme_folder)) {
  // Runs before the drawing objects are made, so the first window builds its pens from the table
  // this call loaded.
  client::LoadDiagramColorsOnce(m_folder, profile, main_frame_color);
  // FontHeight is 2 * 20 / 3, which is 13 in integer arithmetic.
  m_drawing = SharedDrawingObjects(m_shown->FontHeight());
}

std::shared_ptr<CDiagramm::DrawingObjects> CDiagramm::SharedDrawingObjects(int font_height) {
  // While some window still holds the set, later calls return it and ignore their font_height.
  // Once the last holder is gone, the next window rebuilds it from the current table.
  static std::weak_ptr<DrawingObjects> shared;
  if (auto objects = shared.lock()) return objects;
  auto objects = std::make_shared<DrawingObjects>();
  MakeStatusObjects(*objects);
  // The gauge font comes from the same cache, so Sized(13) later returns this very font.
  const DrawingObjects::SizedFont& gauge_font = objects->Sized(font_height);
  objects->font = gauge_font.font;
  objects->measurer = gauge_font.measurer;
  shared = objects;
  return objects;
}

const CDiagramm::DrawingObjects::SizedFont& CDiagramm::DrawingObjects::Sized(int pixel_height) {
  // std::map keeps references to its entries valid when new ones are added, so the returned
  // reference stays usable after later heights are cached.
  auto it = sized.find(pixel_height);
  if (it == sized.end()) {
    // Arial, a sans serif where it is missing; wx takes the pixel size as
    // the line height.
    const wxFont font(wxFontInfo(wxSize(0, pixel_height)).Family(wxFONTFAMILY_SWISS).FaceName("Arial"));
    it = sized.emplace(pixel_height, SizedFont{font, std::make_shared<client::WxTextMeasurer>(font)}).first;
  }
  return it->second;
}

CDiagramm::~CDiagramm() = default;

bool CDiagramm::Create(const wxString& window_text, const wxPoint& top_left, wxWindow* parent, bool row_mode) {
  // Row mode is set before creation so that the first layout already uses it.
  m_shown->SetRowMode(row_mode);
  // wx does not erase the background before painting; the paint handler draws the client area
  // itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  if (!wxWindow::Create(parent, wxID_ANY, top_left, wxSize(kWidth, kHeight),
                        wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, GetName()))
    return false;
  SetLabel(window_text);
  SetCursor(*wxCROSS_CURSOR);  // one cursor for all charts
  Bind(wxEVT_PAINT, &CDiagramm::OnPaint, this);
  Bind(wxEVT_SIZE, &CDiagramm::OnSize, this);
  // Layout runs now, so the shape and m_outside exist before the first paint without waiting for a
  // size event.
  LayoutNow();
  Show();
  return true;
}

void CDiagramm::ShowChart(client::ChartLogic& chart) {
  m_shown = &chart;
  // Before Create there is no native window and no client size, so layout waits until then.
  if (GetHandle()) LayoutNow();
}

void CDiagramm::SetValues(double upload, double download, double time, double progress) {
  m_shown->SetValues(upload, download, time, progress);
  // Update paints at once rather than leaving the queued paint for later.
  Refresh();
  Update();
}

void CDiagramm::SetName(const wxString& name) {
  wxWindow::SetName(name);
  // The name is stored in the chart; the GetName override reads it back from there.
  m_shown->SetName(name.ToStdWstring());
}

void CDiagramm::SetTimeMaximum(double maximum) {
  m_shown->SetTimeMaximum(maximum);
  Refresh();
}

// Rebuilds the shared set, so every window holding it paints in the new colours. The cache of
// sized fonts is kept.
void CDiagramm::CreateDrawingObjects(bool /*first: wx frees the old objects itself*/) { MakeStatusObjects(*m_drawing); }

void CDiagramm::MakeStatusObjects(DrawingObjects& drawing) {
  const client::DiagramColorTable& table = client::GlobalDiagramColors();
  for (int status = 0; status < client::kStatusCount; ++status) {
    const client::DiagramColorEntry& entry = table[status];
    StatusObjects& objects = drawing.statuses[status];
    const auto rim = client::RimPenColors(entry);
    // One 2 px pen for each of the six rim rings that PaintRound draws, inset 0 to 5.
    for (int i = 0; i < 6; ++i) objects.rim[i] = wxPen(ToWxColour(rim[i]), 2, wxPENSTYLE_SOLID);
    objects.title_brush = wxBrush(ToWxColour(entry.title_background));
    objects.title_text = ToWxColour(entry.title_text);
    // The order follows the ChartGauge values, so index g is the gauge's number.
    const client::GaugeColors* gauges[client::kChartGaugeCount] = {&entry.upload, &entry.download, &entry.time,
                                                                   &entry.progress};
    for (int g = 0; g < client::kChartGaugeCount; ++g) {
      GaugeObjects& o = objects.gauges[g];
      o.background = wxBrush(ToWxColour(gauges[g]->background));
      o.foreground = wxBrush(ToWxColour(gauges[g]->foreground));
      o.foreground_pen = wxPen(ToWxColour(gauges[g]->foreground), 1, wxPENSTYLE_SOLID);
      o.text = ToWxColour(gauges[g]->text);
    }
  }
}

bool CDiagramm::LoadDiagramColors(const std::string& folder) {
  return client::LoadDiagramColors(folder, platform::profile::application(), client::GlobalDiagramColors());
}

bool CDiagramm::SaveDiagramColors(const std::string& folder) {
  platform::profile profile = platform::profile::application();
  return client::SaveDiagramColors(folder, profile, client::GlobalDiagramColors());
}

bool CDiagramm::IsMinimisedNow() const {
  // The const_cast only serves the lookup of the top-level parent. Without a top-level window, the
  // chart counts as not minimised.
  const auto* top = wxDynamicCast(wxGetTopLevelParent(const_cast<CDiagramm*>(this)), wxTopLevelWindow);
  return top && top->IsIconized();
}

void CDiagramm::OnSize(wxSizeEvent& event) {
  LayoutNow();
  // Skipped so that wx's own size handling still runs.
  event.Skip();
}

void CDiagramm::LayoutNow() {
  const wxSize size = GetClientSize();
  m_shown->OnSize(size.x, size.y, IsMinimisedNow(), m_drawing->measurer);
  // While minimised the chart keeps its old layout, and m_outside is left as it was.
  if (m_shown->Minimised()) return;
  wxRegion shape;
  // Each span adds a rectangle one pixel high; their union is the shape.
  for (const client::ChartSpan& s : m_shown->Shape()) shape.Union(s.x0, s.y, s.x1 - s.x0, 1);
  m_outside = wxRegion(0, 0, size.x, size.y);
  m_outside.Subtract(shape);
}

void CDiagramm::OnPaint(wxPaintEvent&) {
  // The paint DC is made before the early return, since wx expects one in every paint handler.
  wxPaintDC target(this);
  // Checks both the flag from the last layout and the window's current state.
  if (m_shown->Minimised() || IsMinimisedNow()) return;
  CMemDC dc(&target, false);
  if (m_shown->RowMode())
    PaintRow(dc);
  else
    PaintRound(dc);
  // Runs last, so the fill covers anything the chart drew beyond its shape.
  PaintOutsideShape(dc);
}

void CDiagramm::PaintRound(wxDC& dc) const {
  const StatusObjects& objects = m_drawing->statuses[m_shown->Status()];
  // The rim may use other pens than the fills: a highlighted chart draws its rim and separators
  // with the Downloading pens.
  const StatusObjects& rim = m_drawing->statuses[m_shown->RimStatus()];
  const wxPoint centre = ToWxPoint(m_shown->Center());
  const wxRect pie = ToWxRect(m_shown->PieRect());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetFont(m_drawing->font);

  // The four sectors, each with its value wedge and text.
  for (const client::ChartSectorPaint& sector : m_shown->Sectors()) {
    const GaugeObjects& g = objects.gauges[static_cast<int>(sector.gauge)];
    dc.SetPen(g.foreground_pen);
    dc.SetBrush(g.background);
    DrawPie(dc, pie, sector.pie_from, sector.pie_to);
    if (sector.wedge) {
      dc.SetBrush(g.foreground);
      // The value wedge is drawn over the sector's background pie.
      DrawPie(dc, pie, sector.wedge_from, sector.wedge_to);
    }
    if (sector.gauge == ChartGauge::Upload) {
      dc.SetPen(objects.gauges[static_cast<int>(ChartGauge::Download)].foreground_pen);
      // The marker is a line from the centre, drawn in the download gauge's pen.
      dc.DrawLine(centre, ToWxPoint(m_shown->MarkerPoint()));
    }
    dc.SetTextForeground(g.text);
    // The text comes before the separators, hub and rim; TextFit keeps its place clear of them.
    PaintText(dc, sector.gauge, wxALIGN_CENTER);
  }

  // Separators, hub and the bevelled rim.
  dc.SetPen(rim.rim[3]);
  dc.SetBrush(objects.title_brush);
  for (client::Point p : {m_shown->P1(), m_shown->P2(), m_shown->P3(), m_shown->P4()}) dc.DrawLine(ToWxPoint(p), centre);
  // The hub, filled with the title brush, covers where the four sectors meet.
  dc.DrawEllipse(ToWxRect(m_shown->HubRect()));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  for (int i = 0; i < 6; ++i) {
    dc.SetPen(rim.rim[i]);
    // Six rings inset 0 to 5 px, each drawn with its own pen, form the bevel.
    dc.DrawEllipse(ToWxRect(m_shown->RimRect(i)));
  }

  // The name in the middle.
  dc.SetTextForeground(objects.title_text);
  dc.SetFont(m_drawing->font);
  for (const CEllipsenText::Line& line : m_shown->Title().Lines())
    if (!line.text.empty()) dc.DrawLabel(wxString(line.text), ToWxRect(line.rect), wxALIGN_CENTER);
}

void CDiagramm::PaintRow(wxDC& dc) const {
  const StatusObjects& objects = m_drawing->statuses[m_shown->Status()];
  const wxPen& pen = m_drawing->statuses[m_shown->RimStatus()].rim[3];
  const client::ChartRowCells& cells = m_shown->Cells();
  dc.SetPen(pen);
  dc.SetBrush(objects.title_brush);
  dc.DrawRoundedRectangle(0, 0, m_shown->Width(), m_shown->Height(), 4);
  dc.SetPen(*wxTRANSPARENT_PEN);
  // The lamp is filled solid in the rim pen's colour, so it follows status and highlight.
  dc.SetBrush(wxBrush(pen.GetColour()));
  dc.DrawRectangle(ToWxRect(cells.lamp));

  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(objects.title_text);
  dc.SetFont(m_drawing->font);
  const int vcentre = wxALIGN_CENTER_VERTICAL;
  DrawClipped(dc, m_shown->GetName(), ToWxRect(cells.name), wxALIGN_LEFT | vcentre);
  // The rates are right-aligned; DrawnText puts a blank in front of them.
  PaintText(dc, ChartGauge::Upload, wxALIGN_RIGHT | vcentre);
  PaintText(dc, ChartGauge::Download, wxALIGN_RIGHT | vcentre);
  PaintText(dc, ChartGauge::Time, wxALIGN_CENTER);
  PaintText(dc, ChartGauge::Progress, wxALIGN_CENTER);
}

void CDiagramm::PaintText(wxDC& dc, ChartGauge gauge, int alignment) const {
  DrawingObjects& drawing = *m_drawing;
  // TextFit gets a measurer for each height it tries; fonts are created and cached on demand.
  const client::ChartTextFit fit =
      m_shown->TextFit(gauge, [&drawing](int height) { return drawing.Sized(height).measurer; });
  dc.SetFont(drawing.Sized(fit.font_height).font);
  DrawClipped(dc, m_shown->DrawnText(gauge), ToWxRect(fit.place), alignment);
  // The default font is restored so later texts start from it.
  dc.SetFont(drawing.font);
}

void CDiagramm::PaintOutsideShape(wxDC& dc) const {
  if (m_outside.IsEmpty()) return;
  // Painting the parent's colour makes the outside look like the parent; without a parent, the
  // window's own colour is used.
  const wxColour parent = GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
  // The device clip limits the full-size rectangle to m_outside.
  dc.SetDeviceClippingRegion(m_outside);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(parent));
  dc.DrawRectangle(0, 0, m_shown->Width(), m_shown->Height());
  dc.DestroyClippingRegion();
}

void ForwardMouseToParent(wxWindow& window, const wxMouseEvent& mouse) {
  wxWindow* parent = window.GetParent();
  if (!parent) return;
  wxMouseEvent forwarded(mouse);
  // The window's position is in the parent's client coordinates, so adding it converts the point.
  forwarded.SetPosition(mouse.GetPosition() + window.GetPosition());
  forwarded.SetEventObject(parent);
  // Object and id are replaced so the parent's handlers treat the event as their own.
  forwarded.SetId(parent->GetId());
  parent->GetEventHandler()->ProcessEvent(forwarded);
}

bool CDiagramm::TryBefore(wxEvent& event) {
  // Mouse input outside the shape belongs to the parent.
  auto* mouse = dynamic_cast<wxMouseEvent*>(&event);
  // Only events of this window count: buttons, motion, drags and the wheel. Enter and leave events
  // take the normal route.
  if (mouse && event.GetEventObject() == this && (mouse->IsButton() || mouse->Moving() || mouse->Dragging() ||
                                                  event.GetEventType() == wxEVT_MOUSEWHEEL)) {
    // Contains tests against the shape from the last layout.
    if (!m_shown->Contains({mouse->GetX(), mouse->GetY()})) {
      ForwardMouseToParent(*this, *mouse);
      // Returning true marks the event handled, so this window's own handlers never see it.
      return true;
    }
  }
  return wxWindow::TryBefore(event);
}
