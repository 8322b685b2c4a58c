/*
 * A modal dialog that asks for a torrent's save folder and priority; SaveFolderModel holds the
 * state and decides what is shown. Typing in the folder box or picking a folder updates the model,
 * and ShowStatus then refreshes the status text and whether OK is enabled. The priority radio
 * buttons record their states through pointers into a PriorityChecks, either the caller's or the
 * dialog's own. Ask works out the final priority from those flags only after the dialog has been
 * destroyed.
 */
#include "client/torrents/wx/CZielordnerDialog.h"

#include "client/common/icon_resources.h"
#include "client/common/wx/icons.h"
#include "client/common/wx/CPrioritaetsButton.h"
#include "client/common/wx/wx_ui_services.h"
#include "client/base/wx/dialog_buttons.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// When ui or checks is null, the dialog uses its own WxUiServices or its own m_ownChecks instead.
CZielordnerDialog::CZielordnerDialog(wxWindow* parent, client::SaveFolderRequest request, client::UiServices* ui,
                                     client::FolderSpaceQuery query, PriorityChecks* checks)
    : wxDialog(parent, wxID_ANY, wxString(request.title), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_ownUi(ui ? nullptr : std::make_unique<client::WxUiServices>(this)),
      m_ui(ui ? ui : m_ownUi.get()),
      m_checks(checks ? checks : &m_ownChecks),
      m_model(std::move(request), std::move(query)) {
  SetIcons(LoadIconSet(client::kApplicationIcon));
  CreateControls();
  ShowStatus();
  Bind(wxEVT_TEXT, &CZielordnerDialog::OnFolderText, this, client::kIdSaveFolderText);
  Bind(wxEVT_BUTTON, &CZielordnerDialog::OnChooseFolder, this, client::kIdSaveFolderChoose);
  // One handler serves every id from kIdHighPriority to kIdLowPriority.
  Bind(wxEVT_RADIOBUTTON, &CZielordnerDialog::OnPriority, this, client::kIdHighPriority, client::kIdLowPriority);
  // OK and Cancel have the dialog's own ids: the callers are told wxID_OK or
  // wxID_CANCEL.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CloseDialogWith(this, wxID_OK); }, client::kIdSaveFolderOk);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CloseDialogWith(this, wxID_CANCEL); }, client::kIdSaveFolderCancel);
}

// Destroying the children here lets the radio buttons write into m_checks before the members are
// torn down.
CZielordnerDialog::~CZielordnerDialog() {
  // The buttons write their states while this dialog's members still live.
  DestroyChildren();
}

void CZielordnerDialog::CreateControls() {
  // The gap is given in DIP, so it scales with the screen's DPI.
  const int gap = FromDIP(7);
  auto* top = new wxBoxSizer(wxVERTICAL);
  // Middle ellipsizing keeps both the start and the end of a long title visible.
  auto* name = new wxStaticText(this, client::kIdSaveFolderName, wxString(m_model.Title()), wxDefaultPosition,
                                wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
  name->SetFont(name->GetFont().Bold());
  top->Add(name, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);

  auto* folder_row = new wxBoxSizer(wxHORIZONTAL);
  m_folder = new wxTextCtrl(this, client::kIdSaveFolderText, wxString::FromUTF8(m_model.Folder()));
  folder_row->Add(m_folder, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap / 2);
  folder_row->Add(new wxButton(this, client::kIdSaveFolderChoose, ">>", wxDefaultPosition, wxDefaultSize,
                               wxBU_EXACTFIT),
                  0, wxALIGN_CENTER_VERTICAL);
  top->Add(folder_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);

  // The figures are right-aligned in fixed-width fields.
  m_status = new wxStaticText(this, client::kIdSaveFolderStatus, "\n");
  // A monospaced font keeps the status columns lined up.
  m_status->SetFont(wxFont(wxFontInfo(m_status->GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE)));
  top->Add(m_status, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);

  const std::pair<int, std::wstring_view> priorities[] = {{client::kIdHighPriority, client::kHighPriorityText},
                                                          {client::kIdNormalPriority, client::kNormalPriorityText},
                                                          {client::kIdLowPriority, client::kLowPriorityText}};
  // Each button receives the address of its own flag in the same order as priorities, so button i
  // writes remembered[i].
  bool* remembered[] = {&m_checks->high, &m_checks->normal, &m_checks->low};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [id, text] = priorities[i];
    auto* button = new CPrioritaetsButton(this, id, wxString(std::wstring(text)), remembered[i], wxDefaultPosition,
                                          wxDefaultSize, id == client::kIdHighPriority ? wxRB_GROUP : 0);
    // The starting selection comes from the model.
    button->SetValue(id == m_model.PriorityButtonId());
    top->Add(button, 0, wxLEFT | wxRIGHT | wxTOP, gap);
  }

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(this, client::kIdSaveFolderOk, "OK");
  ok->SetDefault();
  m_ok = ok;
  buttons->Add(ok, 0, wxRIGHT, gap);
  buttons->Add(new wxButton(this, client::kIdSaveFolderCancel, "Cancel"));
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, gap);

  // Enter and Escape are mapped to these ids, whose handlers close the dialog with wxID_OK or
  // wxID_CANCEL.
  SetAffirmativeId(client::kIdSaveFolderOk);
  SetEscapeId(client::kIdSaveFolderCancel);
  top->SetMinSize(FromDIP(wxSize(420, -1)));
  // The client size is set, not the whole window's: the window manager's
  // frame around a first dialog is not known before it shows, and a size
  // that counted it would cut the buttons off.
  SetSizerAndFit(top);
  CentreOnParent();
}

void CZielordnerDialog::ShowStatus() {
  m_status->SetLabel(wxString(m_model.StatusText()));
  m_ok->Enable(m_model.OkEnabled());
}

void CZielordnerDialog::OnFolderText(wxCommandEvent&) {
  // This runs on every keystroke, so the status and OK state follow the typing.
  m_model.SetFolder(m_folder->GetValue().utf8_string());
  ShowStatus();
}

void CZielordnerDialog::OnChooseFolder(wxCommandEvent&) {
  if (!m_model.ChooseFolder(*m_ui)) return;
  // ChangeValue does not send wxEVT_TEXT, so OnFolderText is not triggered; the status is
  // refreshed directly instead.
  m_folder->ChangeValue(wxString::FromUTF8(m_model.Folder()));
  ShowStatus();
}

// The model follows the selection, but Ask takes the returned priority from the checks.
void CZielordnerDialog::OnPriority(wxCommandEvent& event) { m_model.SetPriorityByButton(event.GetId()); }

std::optional<client::SaveFolderChoice> CZielordnerDialog::Ask(wxWindow* parent,
                                                                const client::SaveFolderRequest& request,
                                                                client::UiServices* ui) {
  PriorityChecks checks;
  client::SaveFolderChoice choice;
  {
    // The block scope destroys the dialog, and so its buttons, before the checks are read.
    CZielordnerDialog dialog(parent, request, ui, client::QueryFolderSpace, &checks);
    // Any result other than wxID_OK, including Cancel, returns no choice.
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    choice = dialog.Model().Choice();
  }
  // The buttons told their states as they went.
  choice.priority = client::SaveFolderModel::PriorityFromChecks(checks.high, checks.low);
  return choice;
}
